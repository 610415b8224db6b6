// SPDX-License-Identifier: Apache-2.0
#include "EventLog.h"

#include <algorithm>
#include <utility>

namespace qzbox {

// Keeps events in a fixed ring, event i in slot i modulo the size, so the running count places
// both writes and reads. Each push sorts its event in, and reading copies from a cursor without
// changing the log. The size is a divisor, hence at least 1.
EventLog::EventLog(std::size_t capacity) : ring_(std::max<std::size_t>(capacity, 1)) {}

void EventLog::push(std::uint64_t at, int line, LineEventKind kind, std::string_view detail) {
    const std::uint64_t size = ring_.size();
    std::uint64_t i = written_++;
    LineEvent& e = ring_[static_cast<std::size_t>(i % size)];
    e.at = at;
    e.line = line;
    e.kind = kind;
    e.detail.assign(detail);
    const std::uint64_t oldest = written_ > size ? written_ - size : 0;
    const std::uint64_t floor = std::max(floor_, oldest);
    while (i > floor) {
        LineEvent& before = ring_[static_cast<std::size_t>((i - 1) % size)];
        LineEvent& after = ring_[static_cast<std::size_t>(i % size)];
        // Pushing time 7 after 5 and 9 swaps once; equal times keep their push order.
        if (before.at <= after.at) break;
        std::swap(before, after);
        --i;
    }
}

std::uint64_t EventLog::read(std::uint64_t cursor, std::vector<LineEvent>& out, std::uint64_t* lost) const {
    const std::uint64_t size = ring_.size();
    const std::uint64_t oldest = written_ > size ? written_ - size : 0;
    cursor = std::min(cursor, written_);
    // With size 4, 10 written and cursor 3, reading starts at 6 and 3 are lost.
    const std::uint64_t from = std::max(cursor, oldest);
    if (lost != nullptr) *lost = from - cursor;
    for (std::uint64_t i = from; i < written_; ++i) out.push_back(ring_[static_cast<std::size_t>(i % size)]);
    return written_;
}

}  // namespace qzbox
