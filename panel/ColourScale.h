// SPDX-License-Identifier: Apache-2.0
#pragma once
// Colours of levels in dBm0, from the floor (black) through blue, red and
// yellow to white, brighter for every louder step, so that a tone stands out
// of line noise and the brightness alone orders two levels.

#include <QRgb>

#include <array>

class ColourScale final {
public:
    static constexpr int kFloorDbm0 = -100;
    static constexpr int kTopDbm0 = 0;

    static QRgb colour(int dbm0) {
        if (dbm0 < kFloorDbm0) dbm0 = kFloorDbm0;
        if (dbm0 > kTopDbm0) dbm0 = kTopDbm0;
        return table()[static_cast<std::size_t>(dbm0 - kFloorDbm0)];
    }

private:
    using Table = std::array<QRgb, kTopDbm0 - kFloorDbm0 + 1>;
    static const Table& table();
};
