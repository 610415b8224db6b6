// SPDX-License-Identifier: Apache-2.0
#pragma once
// One LEVEL line of the box: a line's level and spectrum over 50 ms.

#include <QMetaType>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

struct LevelFrame {
    static constexpr int kBins = 128;
    static constexpr double kBinHz = 31.25;
    static constexpr int kFloorDbm0 = -100;

    double ms = 0;  // box time
    int line = 0;   // 0 or 1
    int dbm0 = kFloorDbm0;
    std::array<std::int8_t, kBins> bins{};  // whole dBm0 from 0 Hz up

    // "LEVEL MS LINE DBM0 B0,...,B127"; nothing when the line is not one.
    static std::optional<LevelFrame> parse(std::string_view text);
};

Q_DECLARE_METATYPE(LevelFrame)
