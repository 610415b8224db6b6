// SPDX-License-Identifier: Apache-2.0
#pragma once
// The files a SIP line reads at attach: its password file, its TLS
// certificate, key and CAs. None is opened unless it is a regular file.

#include <cstddef>
#include <string>

namespace qzbox::sip {

// Up to limit + 1 bytes of the file at path (one byte more than allowed, so
// that the caller sees it is too big). what names it in sentences; secret:
// it must be this user's, readable by its owner only. False, with why set,
// otherwise.
bool readLineFile(const std::string& path, const std::string& what, bool secret, std::size_t limit, std::string& bytes,
                  std::string& why);
// The password file's password (its content's rules are SipText's); empty,
// with why set, when there is none.
std::string readPasswordFile(const std::string& path, std::string& why);

}  // namespace qzbox::sip
