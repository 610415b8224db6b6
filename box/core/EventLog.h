// SPDX-License-Identifier: Apache-2.0
#pragma once
// The log of line events: a bounded ring that any number of readers follow,
// each with its own cursor (the count of events written before the next one
// it wants). Writing never waits for a reader; a reader that falls more than
// the capacity behind loses the oldest events and is told how many.

#include "BoxCore.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace qzbox {

class EventLog final {
public:
    explicit EventLog(std::size_t capacity);

    // Events of one step of time may be pushed out of time order; from
    // here on, a push goes back into time order among those pushed since,
    // never before. Readers see only whole steps.
    void beginStep() { floor_ = written_; }
    // No allocation for a detail of up to 15 bytes.
    void push(std::uint64_t at, int line, LineEventKind kind, std::string_view detail = {});
    std::uint64_t written() const { return written_; }
    // Appends the events from cursor on to out; returns the new cursor.
    std::uint64_t read(std::uint64_t cursor, std::vector<LineEvent>& out, std::uint64_t* lost) const;

private:
    std::vector<LineEvent> ring_;
    std::uint64_t written_ = 0;
    std::uint64_t floor_ = 0;
};

}  // namespace qzbox
