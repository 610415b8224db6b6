// SPDX-License-Identifier: Apache-2.0
#pragma once
// A fresh box for each test: its own private folder and socket, so that tests
// run in parallel, opened on the virtual clock and driven through the real
// entry points and the in-process control protocol.

#include "QzBoxDriver.h"
#include "TempFolder.h"
#include "qzUsbPciDll.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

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

    TempFolder dir_;
};

class BoxTest : public ClosedBoxTest {
protected:
    void SetUp() override {
        ClosedBoxTest::SetUp();
        ASSERT_NE(Qz_InitialCard(0, 0, 0), 0);
    }
};
