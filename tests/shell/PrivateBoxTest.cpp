// SPDX-License-Identifier: Apache-2.0
// A box on the virtual clock is private to its process unless
// $REVAVADUDO_SOCKET asks for a socket: it takes no per-user lock and serves
// no socket, so tests never meet another box.
#include "BoxFixture.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using PrivateBox = ClosedBoxTest;

TEST_F(PrivateBox, OnTheVirtualClockNeedsNoLockAndServesNoSocketUnlessNamed) {
    // The per-user location lies in the test's folder, held as another box would hold it.
    ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    const std::string folder = dir_ / "revavadudo";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const int held = ::open((folder + "/box.sock.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    struct Case {
        const char* socketVariable;  // null: unset
        bool opens;
        bool socket;
    };
    // clang-format off
    const Case cases[] = {
        {nullptr, true, false},
        {"", true, false},
        {"held", false, false},  // the per-user path, named: its lock is held
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.socketVariable ? c.socketVariable : "unset");
        if (c.socketVariable == nullptr) {
            ::unsetenv("REVAVADUDO_SOCKET");
        } else {
            ::setenv("REVAVADUDO_SOCKET", *c.socketVariable ? (folder + "/box.sock").c_str() : "", 1);
        }
        ASSERT_NE(QzBox_SetVirtualClock(1), 0);
        EXPECT_EQ(Qz_InitialCard(0, 0, 0) != 0, c.opens);
        char path[256];
        EXPECT_EQ(QzBox_SocketPath(path, sizeof(path)) != 0, c.socket);
        if (c.opens) {
            EXPECT_EQ(command("offhook 1"), "OK");
            advance(40);
            EXPECT_EQ(Qz_PhoneIsPickUp(0, 0), 0);
        }
        Qz_ReleaseCard();
        // Nothing beside the lock file that the test made.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
    }
    ::close(held);
    ::unsetenv("XDG_RUNTIME_DIR");
}
