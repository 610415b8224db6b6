// SPDX-License-Identifier: Apache-2.0
// A thread that goes on past a failed turn says what it caught, through the
// box's log, once while the same fault repeats.
#include "FaultNote.h"
#include "Log.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Keeps the sentences in the order they came. hear() and the test's own read take the same mutex,
// so they cannot overlap.
struct Heard {
    std::mutex mutex;
    std::vector<std::string> sentences;
};

void hear(int level, const char* message, void* user) {
    auto* heard = static_cast<Heard*>(user);
    std::lock_guard lock(heard->mutex);
    heard->sentences.push_back(std::to_string(level) + " " + message);
}

struct Thrown {
    const char* what;  // null: no std::exception
};

}  // namespace

TEST(FaultNote, SaysWhatWasCaughtOnceWhileTheSameFaultRepeats) {
    Heard heard;
    qzbox::setLogHandler(hear, &heard);
    qzbox::FaultNote note("the device thread");
    const Thrown turns[] = {{"the disk is full"}, {"the disk is full"},      {"the disk is full"}, {nullptr}, {nullptr},
                            {"the disk is full"}, {"bad \"quoted\" %s text"}};
    for (const auto& t : turns) {
        try {
            // A null text falls through to throwing an int, which does not derive from
            // std::exception.
            if (t.what) throw std::runtime_error(t.what);
            throw 42;
        } catch (...) {
            // caught() is passed nothing, so it is called inside the handler, while the exception
            // is still the current one.
            note.caught();
        }
    }
    // Flushed before the handler is detached, so that the sentences are in before they are
    // compared.
    ASSERT_TRUE(qzbox::flushLog());
    qzbox::setLogHandler(nullptr, nullptr);
    const std::string said = "1 the device thread went on past a failure: ";
    std::lock_guard lock(heard.mutex);
    // Seven turns give four sentences: the disk fault is said again after the ints because another
    // fault came between, and %s stays plain text.
    EXPECT_EQ(heard.sentences, (std::vector<std::string>{
                                   said + "the disk is full",
                                   said + "an exception that is no std::exception",
                                   said + "the disk is full",
                                   said + "bad \"quoted\" %s text",
                               }));
    qzbox::endLogThread();
}
