// SPDX-License-Identifier: Apache-2.0
#pragma once
// What a thread that keeps going past a failed turn ran into, said through
// the box's log. A fault that comes back every turn is said once, until
// another one is caught, so that a box failing each block does not flood the
// log. Call caught() only from inside a catch block, with no lock held: the
// log never waits, but a held core lock would still be held while it formats.

#include <string>

namespace qzbox {

class FaultNote final {
public:
    // thread names the thread in each sentence: "the device thread".
    explicit FaultNote(const char* thread) : thread_(thread) {}
    FaultNote(const FaultNote&) = delete;
    FaultNote& operator=(const FaultNote&) = delete;

    // Logs the exception being handled (its what() for a std::exception),
    // unless it is the same as the last one logged. Never throws.
    void caught() noexcept;

private:
    const char* thread_;
    std::string last_;
};

}  // namespace qzbox
