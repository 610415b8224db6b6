// SPDX-License-Identifier: Apache-2.0
#pragma once
// Qz_ConvertRecordFileToWavFile's work, shared by the engine and the
// converter module (libReVavadUdoConvert.so), which a program that only
// converts loads instead of the whole engine.

#include <cstdint>
#include <string>

namespace qzbox::api {

// Paths in code page 936; a path that does not convert is refused, and so
// is a dst for which written(dst) is true (the engine's recordings: renaming
// over one would leave it writing into a file no name reaches). 1 on success.
std::int32_t convertRecording(const char* src, const char* dst, bool (*written)(const std::string&) = nullptr) noexcept;

}  // namespace qzbox::api

// The converter module's one export.
#define QZ_CONVERT_SYMBOL "qzbox_convert"
extern "C" std::int32_t qzbox_convert(const char* src, const char* dst);
