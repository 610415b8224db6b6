// SPDX-License-Identifier: Apache-2.0
// Every media function pointed at what it must not harm: devices, FIFOs,
// sockets, symlinks, folders, a file the caller may not write, a missing
// folder, and names that are merely unusual. Each call runs in a child
// process (as nobody when the test runs as root, so that permissions
// count), which also keeps a call that blocks from hanging the test.

#include "Media.h"
#include "MediaTestSupport.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>

namespace qzbox::media::test {
namespace {

using Folder = std::map<std::string, Entry>;

// A snapshot of one folder, by name, to be compared before and after a call. It does not descend
// into subfolders. Names are kept as raw bytes, so those that are not UTF-8 can be keys as well.
Folder folderAt(const std::filesystem::path& dir) {
    Folder f;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        f[e.path().filename().string()] = entryAt(e.path().string());
    return f;
}

// Gives what the test made to nobody, whom the calls run as under root.
void giveAway(const std::string& path) {
    // lchown changes a symlink itself; chown would follow it, and would fail on a dangling one.
    if (::geteuid() == 0) {
        ASSERT_EQ(::lchown(path.c_str(), kNobody, kNobody), 0) << path;
    }
}

// The 1010 samples are more than the 160 that the playback rows ask for, so a short read there
// means a fault in reading. finish() has to succeed before anything looks at the file.
void makeRecording(const std::string& path) {
    auto sink = openRecording(path);
    ASSERT_NE(sink, nullptr) << path;
    const auto signal = speechLike(1010);
    sink->write(signal.data(), signal.size());
    ASSERT_TRUE(sink->finish());
}

// Decides both what is put at the path (a recording to read, or something to overwrite) and which
// of a Kind's two answers is expected.
enum class Role { Source, Destination };

struct Function {
    const char* name;
    Role role;
    // The call on path; other is a folder of its own for a second file.
    std::function<bool(const std::string& path, const std::string& other)> call;
};

// Each call goes on past opening: it answers true only when the audio was written and finished,
// read or converted. A file that opens but cannot be used thus counts as refused.
std::vector<Function> functions() {
    return {
        {"openRecording", Role::Destination,
         [](const std::string& path, const std::string&) {
             auto sink = openRecording(path);
             if (!sink) return false;
             const auto signal = speechLike(1010);
             sink->write(signal.data(), signal.size());
             return sink->finish();
         }},
        {"openPlayback", Role::Source,
         [](const std::string& path, const std::string&) {
             // A null source is the refusal; the && below keeps read() from being called on it.
             auto source = openPlayback(path, false);
             std::int16_t block[160];
             return source != nullptr && source->read(block, 160) == 160;
         }},
        {"openFarEndAudio", Role::Source,
         [](const std::string& path, const std::string&) {
             auto source = openFarEndAudio(path);
             std::int16_t block[160];
             return source != nullptr && source->read(block, 160) == 160;
         }},
        {"convertToWavSource", Role::Source,
         [](const std::string& path, const std::string& other) { return convertToWav(path, other + "/out.wav"); }},
        {"convertToWavDestination", Role::Destination,
         [](const std::string& path, const std::string& other) { return convertToWav(other + "/rec.wav", path); }},
        {"monitorFile", Role::Destination,
         [](const std::string& path, const std::string&) {
             ::setenv("REVAVADUDO_MONITOR_FILE", path.c_str(), 1);
             // The path reaches the monitor through the environment. The test makes this call in a
             // child process, so the variable does not carry over to later rows.
             auto monitor = openMonitor();
             const auto signal = speechLike(800);
             monitor->write(signal.data(), signal.size());
             // Destroys the monitor before the file is examined, so the sample count is taken from
             // a closed file.
             monitor.reset();
             // stat follows symlinks, so the symlink row is judged by its target.
             struct stat st {};
             // A refused file is not read back: it may be a FIFO.
             return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                    readWav(path).samples.size() == signal.size();
         }},
    };
}

struct Kind {
    const char* name;
    // Makes the entry in dir for a function of that role; returns the path
    // to call on, or "" when this machine cannot make it (a row skipped).
    std::function<std::string(const TempDir& dir, Role role)> make;
    // The right answers for reading from the entry and for writing to it. They differ for
    // readOnlyFile, whose mode 0444 allows the one and not the other.
    bool sourceAnswer;
    bool destinationAnswer;
    // For a symlink this is the target, since the link itself has to survive. It is empty where no
    // destination call may succeed.
    const char* written;  // the entry a successful destination call writes
};

// A source must be a real recording to be readable. A destination gets plain text, so a RIFF
// header found there later proves that it was replaced. The mode is set explicitly because the
// umask would alter one given at creation.
std::string regularFile(const TempDir& dir, const std::string& name, Role role, mode_t mode) {
    const std::string path = dir / name;
    if (role == Role::Source)
        makeRecording(path);
    else
        putFile(path, "previous content");
    ::chmod(path.c_str(), mode);
    // Without this the symlink's 0640 target would stay root's, and nobody, as neither owner nor
    // group, would have no access: the row would then fail on permissions.
    giveAway(path);
    return path;
}

std::string node(const TempDir& dir, const char* name, mode_t type, int minor) {
    const std::string path = dir / name;
    // On Linux, major 1 holds the memory devices, with minor 3 for /dev/null and 7 for /dev/full.
    // Making device nodes takes privileges, and the empty path tells the test to skip the row.
    if (::mknod(path.c_str(), type | 0666, makedev(1, minor)) != 0) return "";
    giveAway(path);
    return path;
}

std::vector<Kind> kinds() {
    return {
        {"nullDevice", [](const TempDir& d, Role) { return node(d, "null", S_IFCHR, 3); }, false, false, ""},
        {"fullDevice", [](const TempDir& d, Role) { return node(d, "full", S_IFCHR, 7); }, false, false, ""},
        {"fifo",
         [](const TempDir& d, Role) {
             // With no process at the other end, a plain open() of a FIFO for reading or for
             // writing waits. The functions have to answer false without getting stuck there.
             const std::string path = d / "fifo.wav";
             // EXPECT and not ASSERT: a fatal check returns without a value, which a lambda that
             // returns a path cannot do.
             EXPECT_EQ(::mkfifo(path.c_str(), 0666), 0);
             giveAway(path);
             return path;
         },
         false, false, ""},
        {"socket",
         [](const TempDir& d, Role) {
             const std::string path = d / "sock.wav";
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             // Copying one byte less than the array holds keeps the final zero that address{} put
             // there.
             std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             // bind() is what creates the entry in the folder, and it stays there after the
             // descriptor is closed.
             EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
             ::close(fd);
             giveAway(path);
             return path;
         },
         false, false, ""},
        {"symlink",
         [](const TempDir& d, Role role) {
             regularFile(d, "target.wav", role, 0640);
             const std::string path = d / "link.wav";
             // The target is relative, so it is looked up in the link's own folder, whatever the
             // working directory is.
             EXPECT_EQ(::symlink("target.wav", path.c_str()), 0);
             giveAway(path);
             return path;
         },
         true, true, "target.wav"},
        {"danglingSymlink",
         [](const TempDir& d, Role) {
             const std::string path = d / "link.wav";
             // A destination call must not create nowhere.wav through the link either: the folder
             // comparison would show it as a new entry.
             EXPECT_EQ(::symlink("nowhere.wav", path.c_str()), 0);
             giveAway(path);
             return path;
         },
         false, false, ""},
        {"folder",
         [](const TempDir& d, Role) {
             const std::string path = d / "folder.wav";
             std::filesystem::create_directory(path);
             giveAway(path);
             return path;
         },
         false, false, ""},
        {"readOnlyFile", [](const TempDir& d, Role role) { return regularFile(d, "ro.wav", role, 0444); }, true, false,
         ""},
        {"missingFolder", [](const TempDir& d, Role) { return d / "missing/rec.wav"; }, false, false, ""},
        {"trailingSpace",
         [](const TempDir& d, Role role) {
             // As a destination the name does not exist yet, so this row covers creating a file,
             // where the symlink row covers replacing one. A function that trimmed the space would
             // write "rec.wav" and fail the check for the written entry.
             return role == Role::Source ? regularFile(d, "rec.wav ", role, 0644) : d / "rec.wav ";
         },
         true, true, "rec.wav "},
        {"utf8Chinese",
         [](const TempDir& d, Role role) {
             const std::string name = "\xE5\xBD\x95\xE9\x9F\xB3.wav";  // 录音 in UTF-8
             return role == Role::Source ? regularFile(d, name, role, 0644) : d / name;
         },
         true, true, "\xE5\xBD\x95\xE9\x9F\xB3.wav"},
        {"gb18030Chinese",
         [](const TempDir& d, Role role) {
             // Not valid UTF-8: C2 BC would pass, but D2 needs a byte from 80 to BF after it and
             // gets D2 F4. Names must therefore go through as bytes.
             const std::string name = "\xC2\xBC\xD2\xF4.wav";  // 录音 in GB18030
             return role == Role::Source ? regularFile(d, name, role, 0644) : d / name;
         },
         true, true, "\xC2\xBC\xD2\xF4.wav"},
    };
}

// Every function meets every kind of entry in two fresh folders, so no row sees what another left.
// The folders are photographed, the call runs in a child, and only its answer and the changes on
// disk are judged.
TEST(HostilePathTest, EachFunctionAnswersRightAndHarmsNothing) {
    std::vector<std::string> skipped;
    for (const Function& function : functions()) {
        for (const Kind& kind : kinds()) {
            SCOPED_TRACE(std::string(function.name) + " on " + kind.name);
            TempDir dir;
            TempDir other;
            // The child needs write permission on the folders themselves to create or replace
            // files in them.
            giveAway(dir.path().string());
            giveAway(other.path().string());
            ::chmod(dir.path().c_str(), 0755);
            ::chmod(other.path().c_str(), 0755);
            // The input for convertToWavDestination; the other functions leave it unread.
            makeRecording(other / "rec.wav");
            const std::string path = kind.make(dir, function.role);
            if (path.empty()) {
                skipped.push_back(std::string(function.name) + " on " + kind.name);
                continue;
            }
            // Taken after the entry is made, so that any difference comes from the call alone.
            const Folder before = folderAt(dir.path());
            const Folder otherBefore = folderAt(other.path());

            const bool expected = function.role == Role::Source ? kind.sourceAnswer : kind.destinationAnswer;
            const ChildResult got = inChild([&] { return function.call(path, other.path().string()); }, true);
            ASSERT_NE(got, ChildResult::Died) << "the call crashed or blocked";
            EXPECT_EQ(got == ChildResult::True, expected);

            Folder after = folderAt(dir.path());
            if (function.role == Role::Destination && expected) {
                // The written file: a WAV, at the name or the link's target,
                // keeping the mode of the file it replaced.
                const std::string written = kind.written;
                // Checked first because operator[] below would insert an empty Entry for a missing
                // name.
                ASSERT_EQ(after.count(written), 1U);
                const Entry& file = after[written];
                EXPECT_TRUE(S_ISREG(file.mode));
                EXPECT_EQ(file.content.substr(0, 4), "RIFF");
                if (before.count(written) != 0) {
                    EXPECT_EQ(file.mode, before.at(written).mode) << "the replaced file's mode";
                }
                after.erase(written);
            }
            Folder unchanged = before;
            // The written entry leaves both sides and the rest must match. For the symlink,
            // target.wav is taken out and link.wav is still compared, so replacing the link by a
            // file fails. After a refusal or a read nothing is taken out, and the whole folder
            // must be unchanged.
            if (function.role == Role::Destination && expected) unchanged.erase(kind.written);
            EXPECT_EQ(after, unchanged) << "everything else is as it was, and nothing is left behind";
            // A successful convertToWavSource puts out.wav in this folder. A failed one must leave
            // nothing there, not even a partial file.
            if (!(function.name == std::string("convertToWavSource") && expected)) {
                EXPECT_EQ(folderAt(other.path()), otherBefore);
            }
        }
    }
    // Skipped rows are only reported, because the others have run and their result stands.
    if (!skipped.empty()) {
        std::string list;
        for (const auto& s : skipped) list += " [" + s + "]";
        std::printf("skipped (mknod not permitted here):%s\n", list.c_str());
    }
}

}  // namespace
}  // namespace qzbox::media::test
