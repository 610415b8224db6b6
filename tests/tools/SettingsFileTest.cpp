// SPDX-License-Identifier: Apache-2.0
// attach --settings: the file is looked at before it is opened, so that a
// FIFO or a device in its place is never opened at all, and the rows it sends
// name their password files from the settings file's own folder.
#include "Settings.h"
#include "TempFolder.h"
#include "Verb.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using qzline::attachRequests;
using qzline::readSettings;

// Whether anything opened path between watch() and opened().
class OpenWatch final {
public:
    // Non-blocking matters for opened(): with no event queued, its read() fails at once instead of
    // hanging the test.
    explicit OpenWatch(const std::string& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        ::inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_DONT_FOLLOW);
    }
    ~OpenWatch() { ::close(fd_); }
    // Reading takes the events off the queue, so a second call would report only opens that came
    // after the first.
    bool opened() const {
        // The kernel fills the buffer with inotify_event records, hence the alignment. Their
        // contents are not looked at: any byte read means the path was opened, as IN_OPEN is the
        // one event asked for.
        alignas(inotify_event) char buf[4096];
        return ::read(fd_, buf, sizeof buf) > 0;
    }

private:
    int fd_;
};

// Puts one object of each kind in a folder, then runs readSettings() over a table of paths,
// checking its result, its reason and, where a path is watched, that the refusal came without an
// open.
TEST(SettingsFile, OnlyARegularFileOfAtMost64KiBIsRead) {
    TempFolder dir;
    const std::string regular = dir / "lines settings";
    std::ofstream(regular) << "1 127.0.0.1:5070\n";
    const std::string big = dir / "big";
    // 65537 bytes, one more than the limit, so the size alone is what gets this regular file
    // refused.
    std::ofstream(big) << std::string(64 * 1024 + 1, '#');
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string device = dir / "null-copy";
    // Making a device node usually needs privileges, so the result is kept rather than asserted
    // and the other cases still run.
    const bool haveDevice = ::mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    std::filesystem::create_symlink(regular, dir / "link to settings");
    std::filesystem::create_symlink(fifo, dir / "link to fifo");
    std::filesystem::create_symlink(dir / "gone", dir / "dangling");
    std::filesystem::create_directory(dir / "folder");
    const std::string sock = dir / "sock";
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The extra byte copies the terminating NUL. The folder's path has to stay short enough for
    // sun_path.
    std::memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
    // bind() is what creates the socket file that the table names.
    ASSERT_EQ(::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);

    struct Case {
        std::string path;
        std::string why;      // empty: read
        // For a link this is the target, since OpenWatch does not follow links; empty means that
        // no watch is set.
        std::string watched;  // what must not be opened
    };
    // clang-format off
    std::vector<Case> cases = {
        {regular, "", ""},
        {dir / "link to settings", "", ""},
        {big, "not a regular file of at most 64 KiB", big},
        {fifo, "not a regular file of at most 64 KiB", fifo},
        {dir / "link to fifo", "not a regular file of at most 64 KiB", fifo},
        {dir / "dangling", "No such file or directory", ""},
        {dir / "missing", "No such file or directory", ""},
        {dir / "folder", "not a regular file of at most 64 KiB", dir / "folder"},
        {sock, "not a regular file of at most 64 KiB", ""},
    };
    // clang-format on
    if (haveDevice) {
        cases.push_back({device, "not a regular file of at most 64 KiB", device});
    } else {
        // A non-fatal failure: the test is reported as failed, yet the remaining cases are still
        // checked.
        ADD_FAILURE() << "mknod is not allowed here: the device case is left out";
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::unique_ptr<OpenWatch> watch;
        // The watch must be in place before readSettings() runs, because inotify reports only what
        // happens afterwards. A new one per case keeps the two cases that watch the FIFO apart.
        if (!c.watched.empty()) watch = std::make_unique<OpenWatch>(c.watched);
        std::string text, why;
        EXPECT_EQ(readSettings(c.path, text, why), c.why.empty());
        // Checked on success too, where the reason has to stay empty.
        EXPECT_EQ(why, c.why);
        if (c.why.empty()) {
            EXPECT_EQ(text, "1 127.0.0.1:5070\n");
        }
        if (watch) {
            EXPECT_FALSE(watch->opened()) << "it was opened";
        }
    }
    ::close(s);
}

// Feeds one text to attachRequests() under three spellings of the settings file's name and expects
// the same rows from them, with relative files placed in the folder's resolved path.
TEST(SettingsFile, RelativePasswordFilesAreFoundFromTheSettingsFilesFolder) {
    TempFolder dir;
    std::filesystem::create_directories(dir / "conf d/keys");
    std::filesystem::create_directory(dir / "elsewhere");
    // The expected strings are built from the canonical path, so they hold even if the temporary
    // folder is itself reached through a link. The space in "conf d" is what makes the expected
    // settings come out quoted.
    const std::string folder = std::filesystem::canonical(dir / "conf d").string();
    // The settings file named through a link to its folder: the folder's real place.
    std::filesystem::create_directory_symlink(dir / "conf d", dir / "link");
    const std::string text =
        "# line  listen on  peer  settings\n"
        "1 127.0.0.1:5070 sip:200@127.0.0.1:5062 password-file=keys/pw\r\n"
        "2 127.0.0.1:5072 sip:201@127.0.0.1:5062 password-file=/abs/pw cid=v23 # comment\n"
        "\n"
        "   \t  # only a comment\n"
        "1 password-file=../pw\n"
        "2 tls-cert=tls/line.pem tls-key=/k.pem tls-ca=ca.pem proxy=sip:edge.example;transport=tls\n";
    const std::filesystem::path previous = std::filesystem::current_path();
    // No file called "lines" is created; the name only serves to find the folder, as the text is
    // passed in separately.
    for (const std::string& named : {dir / "conf d/lines", dir / "link/lines", std::string("lines")}) {
        SCOPED_TRACE(named);
        // The bare name "lines" has meaning only inside its folder. The other two run from
        // elsewhere, so that resolving against the current folder would give a wrong path and be
        // noticed.
        std::filesystem::current_path(named == "lines" ? dir / "conf d" : dir / "elsewhere");
        const auto rows = attachRequests(named, text);
        // The current folder belongs to the whole process, so it is put back before the ASSERT
        // below, which may leave the function.
        std::filesystem::current_path(previous);
        ASSERT_EQ(rows.size(), 4u);
        EXPECT_EQ(rows[0].number, 2u);
        EXPECT_EQ(rows[0].request,
                  "attach 1 127.0.0.1:5070 sip:200@127.0.0.1:5062 \"password-file=" + folder + "/keys/pw\"");
        EXPECT_EQ(rows[1].number, 3u);
        EXPECT_EQ(rows[1].request, "attach 2 127.0.0.1:5072 sip:201@127.0.0.1:5062 password-file=/abs/pw cid=v23");
        EXPECT_EQ(rows[2].number, 6u);
        // The relative path is appended as written: ".." stays in the result and is not folded
        // away.
        EXPECT_EQ(rows[2].request, "attach 1 \"password-file=" + folder + "/../pw\"");
        EXPECT_EQ(rows[3].request, "attach 2 \"tls-cert=" + folder + "/tls/line.pem\" tls-key=/k.pem \"tls-ca=" +
                                       folder + "/ca.pem\" proxy=sip:edge.example;transport=tls");
        EXPECT_EQ(rows[3].line, "2");
        // The four are tls-cert, tls-key, tls-ca and proxy; the line number is held apart in the
        // row's line field.
        EXPECT_EQ(rows[3].settings.size(), 4u);
    }
}

// One bad row makes the whole call throw, even after a good one, as in the first case. The message
// starts with the name passed in and the row's line number, so "s:3" shows that the two blank
// lines were counted.
TEST(SettingsFile, ARowThatCannotBeSentIsRefusedWithItsPlace) {
    struct Case {
        std::string text;
        std::string why;
    };
    // clang-format off
    const Case cases[] = {
        {"1 ok\n2 cid=v23\x01\n", "s:2: the row holds a control character"},
        {"1 \x1b[2J\n", "s:1: the row holds a control character"},
        {"\n\n1 password-file=\n", "s:3: password-file= names no file"},
        {"1 " + std::string(2000, 'a') + "\n", "s:1: the row is too long"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        try {
            attachRequests("s", c.text);
            // Reached only when nothing was thrown.
            ADD_FAILURE() << "accepted";
        } catch (const qzline::UsageError& e) {
            EXPECT_EQ(std::string(e.what()), c.why);
        }
    }
}

}  // namespace
