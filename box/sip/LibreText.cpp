// SPDX-License-Identifier: Apache-2.0
#include "LibreText.h"

#include <netinet/in.h>

#include <re.h>

namespace qzbox::sip {

std::string plText(const ::pl& p) { return pl_isset(&p) ? std::string(p.p, p.l) : std::string(); }

std::string addressText(const ::sa& a) {
    // Zeroed, so a failed sa_ntop leaves an empty host rather than stray bytes.
    char buf[64] = {};
    sa_ntop(&a, buf, sizeof buf);
    // Brackets keep an IPv6 address's own colons apart from the port's.
    const std::string host = sa_af(&a) == AF_INET6 ? "[" + std::string(buf) + "]" : std::string(buf);
    return host + ":" + std::to_string(sa_port(&a));
}

}  // namespace qzbox::sip
