// SPDX-License-Identifier: Apache-2.0
#pragma once
// An 8-bit text in code page 936, as the device library and the window
// platform's interface hold it. Bytes are kept as given; nothing is checked.

#include <cstdint>
#include <string>
#include <string_view>

class AnsiString final {
public:
    AnsiString() = default;
    AnsiString(const char* text) : bytes_(text ? text : "") {}
    AnsiString(std::string bytes) : bytes_(std::move(bytes)) {}
    AnsiString(std::string_view bytes) : bytes_(bytes) {}
    // Decimal, with a minus sign when negative.
    explicit AnsiString(int32_t value) : bytes_(std::to_string(value)) {}

    const char* c_str() const { return bytes_.c_str(); }
    int Length() const { return static_cast<int>(bytes_.size()); }
    bool IsEmpty() const { return bytes_.empty(); }
    const std::string& Bytes() const { return bytes_; }

    AnsiString& operator+=(const AnsiString& more) {
        bytes_ += more.bytes_;
        return *this;
    }
    friend bool operator==(const AnsiString&, const AnsiString&) = default;

private:
    std::string bytes_;
};

inline AnsiString operator+(AnsiString left, const AnsiString& right) {
    left += right;
    return left;
}
