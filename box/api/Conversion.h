// SPDX-License-Identifier: Apache-2.0
#pragma once
// Qz_ConvertRecordFileToWavFile's work, shared by the engine and the
// converter module (libReVavadUdoConvert.so), which a program that only
// converts loads instead of the whole engine.

#include <cstdint>

namespace qzbox::api {

// Paths in code page 936; a path that does not convert is refused. 1 on success.
std::int32_t convertRecording(const char* src, const char* dst) noexcept;

}  // namespace qzbox::api

// The converter module's one export.
#define QZ_CONVERT_SYMBOL "qzbox_convert"
extern "C" std::int32_t qzbox_convert(const char* src, const char* dst);
