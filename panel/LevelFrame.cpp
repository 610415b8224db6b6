// SPDX-License-Identifier: Apache-2.0
#include "LevelFrame.h"

#include <algorithm>
#include <charconv>

namespace {

// Reads one number and the separator after it; false on anything else.
template <typename T>
bool take(std::string_view& s, T& value, char separator) {
    // from_chars skips no leading blanks and ignores the locale, so a doubled space fails the
    // parse.
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{}) return false;
    s.remove_prefix(static_cast<std::size_t>(end - s.data()));
    // The last number has no separator; what follows it is left for the caller to judge.
    if (separator == '\0') return true;
    if (s.empty() || s.front() != separator) return false;
    s.remove_prefix(1);
    return true;
}

}  // namespace

std::optional<LevelFrame> LevelFrame::parse(std::string_view s) {
    constexpr std::string_view kWord = "LEVEL ";
    if (s.substr(0, kWord.size()) != kWord) return std::nullopt;
    s.remove_prefix(kWord.size());
    LevelFrame f;
    int line = 0;
    if (!take(s, f.ms, ' ') || !take(s, line, ' ') || !take(s, f.dbm0, ' ')) return std::nullopt;
    if (line < 1 || line > 2) return std::nullopt;
    // The box counts lines from 1, the panel's frames from 0.
    f.line = line - 1;
    for (int b = 0; b < kBins; ++b) {
        int v = 0;
        if (!take(s, v, b + 1 < kBins ? ',' : '\0')) return std::nullopt;
        // The clamp keeps the value within int8_t: -200 unclamped would turn into 56.
        f.bins[static_cast<std::size_t>(b)] = static_cast<std::int8_t>(std::clamp(v, kFloorDbm0, 20));
    }
    // A 129th value ends up here, as its comma is still unread.
    if (!s.empty()) return std::nullopt;
    return f;
}
