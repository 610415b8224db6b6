// SPDX-License-Identifier: Apache-2.0
#include "Conversion.h"

#include "CodePage.h"
#include "WavConverter.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace qzbox::api {
namespace {

// ASCII reads the same in code page 936 as in UTF-8: such a path is taken as
// it is, without loading iconv's module, a good share of what converting a
// short recording costs.
bool toUtf8(const char* cp936, std::string& out) {
    const std::string_view text(cp936);
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        out = text;
        return true;
    }
    return qztext::cp936ToUtf8Strict(text, out);
}

}  // namespace

std::int32_t convertRecording(const char* src, const char* dst, bool (*written)(const std::string&)) noexcept {
    try {
        std::string from;
        std::string to;
        if (!src || !*src || !dst || !*dst) return 0;
        if (!toUtf8(src, from) || !toUtf8(dst, to)) return 0;
        if (written != nullptr && written(to)) return 0;
        return qzbox::media::WavConverter::convert(from, to) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

}  // namespace qzbox::api

extern "C" __attribute__((visibility("default"))) std::int32_t qzbox_convert(const char* src, const char* dst) {
    return qzbox::api::convertRecording(src, dst);
}
