// SPDX-License-Identifier: Apache-2.0
// The library's messages: $REVAVADUDO_LOG chooses which are said, and a
// handler receives each sentence in place of stderr.
#include "BoxFixture.h"

#include <sys/stat.h>

#include <utility>
#include <vector>

namespace {

using Messages = std::vector<std::pair<int, std::string>>;

// user must point to a Messages that lives as long as the handler is set; sentences are appended
// in order of arrival, without a lock.
void collect(int level, const char* message, void* user) { static_cast<Messages*>(user)->emplace_back(level, message); }

using LibraryLog = ClosedBoxTest;

}  // namespace

TEST_F(LibraryLog, TheVariableChoosesAndTheHandlerReceivesTheSentence) {
    // A socket folder of the wrong mode keeps the box closed, with a warning.
    const std::string wide = dir_ / "wide";
    ASSERT_EQ(::mkdir(wide.c_str(), 0700), 0);
    // The umask can narrow the mode given to mkdir, so chmod sets 0755 exactly; the refusal below
    // is expected to name this folder.
    ASSERT_EQ(::chmod(wide.c_str(), 0755), 0);
    const std::string refused = "the box stays closed: the socket folder " + wide + " must have mode 0700.";
    const std::string opened = "the box is open on the virtual clock, with no socket.";

    struct Case {
        const char* log;  // null: unset
        bool handler;
        bool badFolder;
        // With a handler set, stderr is expected to stay empty. The level is judged before
        // delivery: under quiet even a handler gets nothing.
        Messages received;
        std::string stderrText;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {nullptr, false, true, {}, "ReVavadUdo: " + refused + "\n"},
        {"warn", false, true, {}, "ReVavadUdo: " + refused + "\n"},
        {"loud", false, true, {}, "ReVavadUdo: " + refused + "\n"},  // unknown: the default
        {"quiet", false, true, {}, ""},
        {nullptr, true, true, {{QZBOX_LOG_WARN, refused}}, ""},
        {"quiet", true, true, {}, ""},
        {nullptr, true, false, {}, ""},
        {"debug", true, false, {{QZBOX_LOG_DEBUG, opened}, {QZBOX_LOG_DEBUG, "the box is closed."}}, ""},
        {"debug", false, false, {}, "ReVavadUdo: " + opened + "\nReVavadUdo: the box is closed.\n"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.log ? c.log : "unset") + (c.handler ? ", handler" : "") +
                     (c.badFolder ? ", bad folder" : ""));
        c.log ? ::setenv("REVAVADUDO_LOG", c.log, 1) : ::unsetenv("REVAVADUDO_LOG");
        c.badFolder ? ::setenv("REVAVADUDO_SOCKET", (wide + "/box.sock").c_str(), 1) : ::unsetenv("REVAVADUDO_SOCKET");
        Messages received;
        QzBox_SetLogHandler(c.handler ? collect : nullptr, &received);
        ::testing::internal::CaptureStderr();
        // Opening returns 0 when the folder is refused, and nonzero in the rows that leave the
        // socket variable unset.
        EXPECT_EQ(Qz_InitialCard(0, 0, 0) != 0, !c.badFolder);
        // Closing comes before the capture ends and the handler is detached, because at debug
        // level it says a sentence of its own.
        Qz_ReleaseCard();
        const std::string err = ::testing::internal::GetCapturedStderr();
        // received lives for one turn of the loop only, so the handler that writes to it is
        // detached before it goes.
        QzBox_SetLogHandler(nullptr, nullptr);
        EXPECT_EQ(received, c.received);
        EXPECT_EQ(err, c.stderrText);
    }
    ::unsetenv("REVAVADUDO_LOG");
}
