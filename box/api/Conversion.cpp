// SPDX-License-Identifier: Apache-2.0
#include "Conversion.h"

#include "CodePage.h"
#include "WavConverter.h"

#include <string>

namespace qzbox::api {

std::int32_t convertRecording(const char* src, const char* dst) noexcept {
    try {
        std::string from;
        std::string to;
        if (!src || !*src || !dst || !*dst) return 0;
        if (!qztext::cp936ToUtf8Strict(src, from) || !qztext::cp936ToUtf8Strict(dst, to)) return 0;
        return qzbox::media::WavConverter::convert(from, to) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

}  // namespace qzbox::api

extern "C" __attribute__((visibility("default"))) std::int32_t qzbox_convert(const char* src, const char* dst) {
    return qzbox::api::convertRecording(src, dst);
}
