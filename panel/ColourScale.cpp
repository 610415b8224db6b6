// SPDX-License-Identifier: Apache-2.0
#include "ColourScale.h"

#include <QColor>

#include <cmath>

namespace {

// Turns a level into a colour by interpolating between a few fixed stops, which must stay in
// rising order. The table is worked out once, on first use; after that colour() only clamps and
// looks up.
struct Stop {
    int dbm0;
    int r, g, b;
};

// Line noise (-55 dBm0) sits in the dark blue, speech and tones from -40 up.
constexpr Stop kStops[] = {
    {-100, 0, 0, 0},    {-70, 10, 10, 60},   {-50, 40, 20, 150}, {-35, 170, 30, 110},
    {-22, 240, 90, 30}, {-10, 255, 210, 40}, {0, 255, 255, 255},
};

}  // namespace

const ColourScale::Table& ColourScale::table() {
    static const Table t = [] {
        Table out{};
        for (int db = kFloorDbm0; db <= kTopDbm0; ++db) {
            // Stops at the last but one entry, so that b exists for the top level too.
            std::size_t i = 0;
            while (i + 2 < std::size(kStops) && db > kStops[i + 1].dbm0) ++i;
            const Stop& a = kStops[i];
            const Stop& b = kStops[i + 1];
            // For -60 the stops are -70 and -50, so f is 0.5 and the colour (25, 15, 105).
            const double f = static_cast<double>(db - a.dbm0) / (b.dbm0 - a.dbm0);
            const auto mix = [f](int x, int y) { return static_cast<int>(std::lround(x + f * (y - x))); };
            out[static_cast<std::size_t>(db - kFloorDbm0)] = qRgb(mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b));
        }
        return out;
    }();
    return t;
}
