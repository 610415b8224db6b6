// SPDX-License-Identifier: Apache-2.0
// Whatever the entry points and qzline are pointed at, the box refuses what
// it cannot use and leaves it exactly as it was, and it never answers 1 for
// a recording that did not happen.
#include "BoxFixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

// Points the recording, playing, converting and tapping calls at paths they must refuse, then
// compares the file system before and after. snapshot describes one entry, runQzline repeats the
// attempt from a separate process, and recording supplies a good file so that a refusal can be
// laid to the other path. The full-disk case runs in a forked child under a file size limit and
// reports back through its exit status and its stderr. The entry points count lines from 0, while
// the command texts and qzline count from 1.
extern char** environ;

namespace {

// What an entry is: its type, mode, device number, target and content.
std::string snapshot(const std::string& path) {
    struct stat st {};
    // lstat describes a symlink itself, not what it leads to, so a link that was replaced or
    // written through as a new file shows up in the comparison. Device and fifo contents are not
    // read, since opening a fifo could block.
    if (::lstat(path.c_str(), &st) != 0) return "(missing)";
    std::ostringstream s;
    s << std::oct << st.st_mode << std::dec << " rdev " << major(st.st_rdev) << ":" << minor(st.st_rdev);
    if (S_ISLNK(st.st_mode)) {
        char target[512] = {};
        s << " -> " << std::string(target, static_cast<std::size_t>(::readlink(path.c_str(), target, sizeof target)));
    } else if (S_ISREG(st.st_mode)) {
        std::ifstream f(path, std::ios::binary);
        s << " [" << std::string(std::istreambuf_iterator<char>(f), {}) << "]";
    }
    return s.str();
}

int runQzline(const std::vector<std::string>& args) {
    std::vector<std::string> all = {QZLINE_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of all, so all must be complete before this loop and must
    // outlive the spawn; adding to it later could move the strings.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int status = -1;
    if (posix_spawn(&pid, QZLINE_PATH, &actions, nullptr, argv.data(), environ) == 0) {
        ::waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
    // The initial status of -1 does not count as a normal exit, so a failed spawn gives -1, as
    // does a child killed by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class HostileInput : public BoxTest {
protected:
    // A playable recording to convert and play where a row needs one.
    std::string recording() {
        const std::string rec = dir_ / "good.wav";
        // Line index 1 here is the line the next command calls 2. The tone lasts 500 ms and the
        // clock advances by the same amount, so the recording holds half a second of sound.
        EXPECT_NE(Qz_StartRecordFile(0, 1, rec.c_str()), 0);
        EXPECT_EQ(command("tone 2 700 500 -10"), "OK");
        advance(500);
        EXPECT_NE(Qz_StopRecordFile(0, 1), 0);
        return rec;
    }
};

TEST_F(HostileInput, EntriesThatAreNotRegularFilesAreRefusedAndLeftAsTheyWere) {
    if (::geteuid() != 0) GTEST_SKIP() << "mknod needs root";
    const std::string good = recording();
    const std::string readOnly = dir_ / "read-only.wav";
    std::filesystem::copy_file(good, readOnly);
    ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);

    struct Entry {
        const char* name;
        std::function<void(const std::string&)> make;
    };
    // clang-format off
    const std::vector<Entry> entries = {
        {"null device", [](const std::string& p) { ASSERT_EQ(::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0); }},
        {"full device", [](const std::string& p) { ASSERT_EQ(::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0); }},
        {"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
        {"socket", [](const std::string& p) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un addr{};
             addr.sun_family = AF_UNIX;
             std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
             // bind creates the socket's entry in the folder, and closing the descriptor does not
             // remove it, so the entry is still there for the calls below.
             ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
             ::close(fd);
         }},
        {"folder", [](const std::string& p) { ASSERT_TRUE(std::filesystem::create_directory(p)); }},
        {"dangling symlink", [](const std::string& p) { ASSERT_EQ(::symlink("nowhere.wav", p.c_str()), 0); }},
        {"symlink to a fifo", [this](const std::string& p) {
             ASSERT_EQ(::mkfifo((dir_ / "linked-fifo").c_str(), 0644), 0);
             // The relative target is resolved from the folder that holds the link, so it finds
             // linked-fifo beside it.
             ASSERT_EQ(::symlink("linked-fifo", p.c_str()), 0);
         }},
    };
    // clang-format on
    for (const auto& e : entries) {
        SCOPED_TRACE(e.name);
        const std::string target = dir_ / (std::string("target ") + e.name);
        e.make(target);
        const std::string before = snapshot(target);
        // Counted after make, because the symlink case creates two entries: the fifo and the link.
        const auto count = dir_.entries();

        EXPECT_EQ(Qz_StartRecordFile(0, 0, target.c_str()), 0);
        EXPECT_EQ(Qz_StartPlayFile(0, 0, target.c_str(), 0), 0);
        EXPECT_EQ(Qz_ConvertRecordFileToWavFile(target.c_str(), (dir_ / "out.wav").c_str()), 0);
        // The source is a good recording here, so the destination alone can be the reason for the
        // refusal. The call before it tries the same entry as the source.
        EXPECT_EQ(Qz_ConvertRecordFileToWavFile(good.c_str(), target.c_str()), 0);
        EXPECT_NE(runQzline({"play", "1", target}), 0);
        EXPECT_NE(runQzline({"tap", "1", target}), 0);
        // The path is quoted because the target names contain spaces, and a bare path would be
        // split into several words.
        EXPECT_EQ(command("tap 2 \"" + target + "\"").rfind("ERR ", 0), 0u);

        EXPECT_EQ(snapshot(target), before);
        EXPECT_EQ(dir_.entries(), count) << "nothing left behind";
        EXPECT_NE(Qz_CheckPlayFileEnd(0, 0), 0);
    }
    advance(1000);
}

TEST_F(HostileInput, ARecordingCutShortByAFullDiskIsReportedNotPassedOff) {
    const std::string rec = dir_ / "short.wav";
    const std::string err = dir_ / "stderr.txt";
    Qz_ReleaseCard();  // the child opens a box of its own
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // 8 KiB of file is about 2 s of ADPCM: the disk "fills" then.
        const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(errFd, 2);
        ::signal(SIGXFSZ, SIG_IGN);
        // The limit binds the child alone, as it is set after the fork. With SIGXFSZ ignored, a
        // write past 8192 bytes fails with an error instead of killing the process, so the box
        // gets to report it.
        const rlimit limit{8192, 8192};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // The child reports through _exit codes, because a failed ASSERT would merely return from
        // the test body and let a second copy of the test program run on.
        if (!Qz_InitialCard(0, 0, 0) || !Qz_StartRecordFile(0, 0, rec.c_str())) ::_exit(3);
        QzBox_Command("tone 1 1000 10000 -10", nullptr, 0);
        // Ten seconds is well past the roughly two that fit, so the recording has already been cut
        // short when the status is asked for and before it is stopped.
        QzBox_Advance(10'000);
        char status[512] = {};
        QzBox_Command("status", status, sizeof status);
        if (std::string(status).find("line 1 plugged on-hook not-ringing not-playing recording-cut-short") ==
            std::string::npos) {
            ::_exit(4);
        }
        const int stopped = Qz_StopRecordFile(0, 0);
        Qz_ReleaseCard();
        ::_exit(stopped == 0 ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: could not start, 4: status did not say, 5: stop answered 1";
    // Read after waitpid has returned, so the child has finished writing its stderr.
    std::ifstream f(err);
    const std::string said((std::istreambuf_iterator<char>(f)), {});
    EXPECT_NE(said.find("ReVavadUdo: the recording of line 1 was cut short after"), std::string::npos) << said;
    EXPECT_NE(said.find("the file has reached the largest size allowed"), std::string::npos) << said;
}

TEST_F(HostileInput, TwoLinesCannotRecordIntoOneFile) {
    const std::string rec = dir_ / "shared.wav";
    ASSERT_NE(Qz_StartRecordFile(0, 0, rec.c_str()), 0);
    const std::string viaLink = dir_ / "link.wav";
    ASSERT_EQ(::symlink("shared.wav", viaLink.c_str()), 0);
    EXPECT_EQ(Qz_StartRecordFile(0, 1, rec.c_str()), 0);
    // The link has another name but leads to the same file, so comparing path strings would not be
    // enough to refuse it.
    EXPECT_EQ(Qz_StartRecordFile(0, 1, viaLink.c_str()), 0);
    EXPECT_NE(Qz_StartRecordFile(0, 0, rec.c_str()), 0) << "the same line may start again";
    advance(1000);
    EXPECT_NE(Qz_StopRecordFile(0, 0), 0);
    EXPECT_NE(Qz_StartRecordFile(0, 1, rec.c_str()), 0) << "free once the other line stopped";
    EXPECT_NE(Qz_StopRecordFile(0, 1), 0);
}

}  // namespace
