// SPDX-License-Identifier: Apache-2.0
#pragma once
// A fresh box for each test: its own private folder and socket, so that tests
// run in parallel, opened on the virtual clock and driven through the real
// entry points and the in-process control protocol.

#include "QzBoxDriver.h"
#include "TempFolder.h"
#include "qzUsbPciDll.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// Values by JSON pointer ("/far_end/tone/hz"), as a test expects them.
using Fields = std::vector<std::pair<std::string, nlohmann::json>>;

// Each of expected at its place in actual: a test names the fields it is
// about, so that a field the box adds later breaks none of them.
inline void expectFields(const nlohmann::json& actual, const Fields& expected) {
    for (const auto& [pointer, value] : expected) {
        const nlohmann::json::json_pointer at(pointer);
        if (!actual.contains(at)) {
            ADD_FAILURE() << pointer << " is missing";
            continue;
        }
        EXPECT_EQ(actual.at(at), value) << pointer;
    }
}

// Every field of the state's line as a fresh box has it ("line" aside).
inline Fields idleLineFields() {
    return {
        {"/plugged", true},
        {"/hook", "on"},
        {"/ringing", false},
        {"/ring_active", false},
        {"/far_end/file", nullptr},
        {"/far_end/tone", nullptr},
        {"/far_end/busy", false},
        {"/far_end/noise_dbm0", -55},
        {"/far_end/caller_id", nullptr},
        {"/far_end/network_tone", nullptr},
        {"/far_end/loss_db", 0},
        {"/keys_to_dial", 0},
        {"/playing", nullptr},
        {"/recording", nullptr},
        {"/monitored", false},
        {"/keys/armed", false},
        {"/keys/queued", 0},
        {"/caller_ids/armed", false},
        {"/caller_ids/queued", 0},
        {"/silent_ms", 0},
        {"/profile", "cn"},
    };
}

// The box's socket goes into a folder of the test's own.
class ClosedBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("REVAVADUDO_SOCKET", socketPath().c_str(), 1);
        ASSERT_NE(QzBox_SetVirtualClock(1), 0);
    }
    void TearDown() override {
        Qz_ReleaseCard();
        QzBox_SetVirtualClock(0);
        ::unsetenv("REVAVADUDO_SOCKET");
    }
    std::string socketPath() const { return dir_ / "box.sock"; }

    static std::string command(const std::string& line) {
        char reply[4096];
        QzBox_Command(line.c_str(), reply, sizeof(reply));
        return reply;
    }
    static void advance(int ms) { ASSERT_NE(QzBox_Advance(ms), 0); }
    // The box's state, parsed; discarded when the box does not answer OK.
    static nlohmann::json state() {
        const std::string reply = command("state");
        if (reply.rfind("OK ", 0) != 0) return nlohmann::json(nlohmann::json::value_t::discarded);
        return nlohmann::json::parse(reply.substr(3), nullptr, false);
    }

    TempFolder dir_;
};

class BoxTest : public ClosedBoxTest {
protected:
    void SetUp() override {
        ClosedBoxTest::SetUp();
        ASSERT_NE(Qz_InitialCard(0, 0, 0), 0);
    }
};
