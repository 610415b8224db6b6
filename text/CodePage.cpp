// SPDX-License-Identifier: Apache-2.0
#include "CodePage.h"

#include <iconv.h>
#include <algorithm>
#include <cerrno>

namespace qztext {
namespace {

// Owns one iconv descriptor for one direction of conversion. The descriptor carries shift state
// between calls, so run() resets it first and one Converter can serve many texts.
class Converter final {
public:
    // A failed iconv_open() gives -1, which run() turns into false with empty output and the
    // destructor leaves unclosed.
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
    }
    // A copy would close the same descriptor twice.
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts in; on a bad sequence appends replacement (or fails when it is
    // empty) and skips the smallest number of bytes that lets it go on.
    bool run(std::string_view in, std::string& out, std::string_view replacement, std::size_t badStep) {
        out.clear();
        if (cd_ == reinterpret_cast<iconv_t>(-1)) return false;
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char* src = const_cast<char*>(in.data());
        std::size_t srcLeft = in.size();
        char buf[256];
        while (srcLeft > 0) {
            char* dst = buf;
            std::size_t dstLeft = sizeof buf;
            // iconv moves src and dst forward even when it reports an error, so what it did
            // convert is appended before the result is examined.
            const std::size_t r = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
            out.append(buf, sizeof buf - dstLeft);
            if (r != static_cast<std::size_t>(-1)) continue;
            // The 256-byte buffer is full, which is no fault of the input: go on with it emptied.
            if (errno == E2BIG) continue;
            if (replacement.empty()) return false;
            out.append(replacement);
            // EILSEQ or EINVAL (truncated sequence at the end): skip ahead.
            const std::size_t step = srcLeft < badStep ? srcLeft : badStep;
            src += step;
            srcLeft -= step;
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        }
        char* dst = buf;
        std::size_t dstLeft = sizeof buf;
        // A null input asks iconv to write out whatever it still holds back.
        iconv(cd_, nullptr, nullptr, &dst, &dstLeft);
        out.append(buf, sizeof buf - dstLeft);
        return true;
    }

private:
    iconv_t cd_;
};

// Takes the length from the lead byte's high bits: 0xE5 >> 4 is 0xE, so 3. A stray continuation
// byte counts as 1, which keeps the caller's loop moving.
std::size_t utf8Length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead >> 5) == 0x6) return 2;
    if ((lead >> 4) == 0xE) return 3;
    if ((lead >> 3) == 0x1E) return 4;
    return 1;
}

}  // namespace

std::string cp936ToUtf8(std::string_view cp936) {
    Converter c("UTF-8", "GB18030");
    std::string out;
    c.run(cp936, out, "\xEF\xBF\xBD", 1);
    return out;
}

std::string utf8ToCp936(std::string_view utf8) {
    Converter c("GB18030", "UTF-8");
    std::string out;
    std::string one;
    // One character at a time, so that a bad one becomes one '?'.
    for (std::size_t i = 0; i < utf8.size();) {
        // A character cut off at the end must not reach past the text: with two bytes left of
        // three, len is 2, and the incomplete sequence becomes '?'.
        const std::size_t len = std::min(utf8Length(static_cast<unsigned char>(utf8[i])), utf8.size() - i);
        out += c.run(utf8.substr(i, len), one, {}, 1) ? one : std::string("?");
        i += len;
    }
    return out;
}

// On false, out may hold the part converted before the bad byte, so callers should not use it.
bool cp936ToUtf8Strict(std::string_view cp936, std::string& out) {
    Converter c("UTF-8", "GB18030");
    return c.run(cp936, out, {}, 1);
}

bool utf8ToCp936Strict(std::string_view utf8, std::string& out) {
    Converter c("GB18030", "UTF-8");
    return c.run(utf8, out, {}, 1);
}

}  // namespace qztext
