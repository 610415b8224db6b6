// SPDX-License-Identifier: Apache-2.0
#pragma once
// Conversion between the device interface's 8-bit texts (code page 936,
// handled as its superset GB18030) and UTF-8.

#include <string>
#include <string_view>

namespace qztext {

// Bytes that do not decode become U+FFFD; never fails.
std::string cp936ToUtf8(std::string_view cp936);
// Characters without a GB18030 form become '?'; never fails.
std::string utf8ToCp936(std::string_view utf8);
// Strict forms for paths: false when any byte or character does not convert.
bool cp936ToUtf8Strict(std::string_view cp936, std::string& out);
bool utf8ToCp936Strict(std::string_view utf8, std::string& out);

}  // namespace qztext
