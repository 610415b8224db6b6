// SPDX-License-Identifier: Apache-2.0
// libre's own lines to stderr, taken over (LibreLog.h). Linked into the
// engine itself, which exports it, rather than from the SIP side's archive,
// whose symbols the engine keeps to itself.

#include "LibreLog.h"
#include "Log.h"

#include <re.h>

#include <cstdarg>
#include <cstdio>

extern "C" __attribute__((visibility("default"))) int re_fprintf(FILE* stream, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = 0;
    if (stream == stderr) {
        char buf[512];
        n = re_vsnprintf(buf, sizeof buf, fmt, ap);
        qzbox::sip::libreLine(QZLOG_WARN, buf);
    } else {
        n = re_vfprintf(stream, fmt, ap);
    }
    va_end(ap);
    return n;
}
