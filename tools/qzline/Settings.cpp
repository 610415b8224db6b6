// SPDX-License-Identifier: Apache-2.0
#include "Settings.h"

#include "AttachWords.h"
#include "ProtocolValues.h"
#include "Verb.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace qzline {
namespace {

// Reads a settings file under a size limit and turns its rows into attach requests. readSettings()
// checks the file by name, opens it, checks the open descriptor again and then reads it; its text
// goes to attachRequests(), which splits it into rows and words and builds one request for each
// row that has words. Reading problems come back as false and a reason, while a row that cannot be
// sent throws UsageError with the file and row number.
constexpr std::size_t kMaxSettings = 64 * 1024;
constexpr const char* kNotRegular = "not a regular file of at most 64 KiB";

// The folder a file was named in, as an absolute path with its links resolved.
std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    // "lines.conf" gives ".", "/lines.conf" gives "/" and "etc/lines.conf" gives "etc".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    // With a null buffer realpath allocates the result, so it is copied and then freed below.
    char* resolved = ::realpath(folder.c_str(), nullptr);
    if (!resolved) throw UsageError(path + ": cannot find its folder: " + std::strerror(errno));
    std::string out(resolved);
    std::free(resolved);
    return out;
}

}  // namespace

// The file is appended to text, which should come in empty: anything already there counts towards
// the limit. After a failed read text may hold part of the file, so use it only when this returns
// true.
bool readSettings(const std::string& path, std::string& text, std::string& why) {
    // Looked at before it is opened: opening a FIFO or a device can act on it.
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) {
        why = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(named.st_mode) || named.st_size > static_cast<off_t>(kMaxSettings)) {
        why = kNotRegular;
        return false;
    }
    // O_NONBLOCK keeps the open from waiting should the name have become a FIFO by now, and
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    // The same file still, should the name have been swapped since.
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == named.st_dev && st.st_ino == named.st_ino &&
              st.st_size <= static_cast<off_t>(kMaxSettings);
    if (!ok) why = kNotRegular;
    char buf[4096];
    for (ssize_t n; ok && (n = ::read(fd, buf, sizeof buf)) != 0;) {
        if (n < 0) {
            // An interrupted read leaves ok true and is tried again; any other error ends the
            // loop.
            ok = errno == EINTR;
            if (!ok) why = std::strerror(errno);
            continue;
        }
        text.append(buf, static_cast<std::size_t>(n));
        // The size is checked again after every block, as the file may grow after fstat.
        ok = text.size() <= kMaxSettings;
        if (!ok) why = "grew past 64 KiB while it was read";
    }
    ::close(fd);
    return ok;
}

std::vector<SettingsRow> attachRequests(const std::string& settingsPath, const std::string& text) {
    std::vector<SettingsRow> rows;
    std::string folder;
    std::size_t number = 0;
    for (std::size_t at = 0; at < text.size();) {
        // A last row without a newline ends at the end of the text; at then passes text.size() and
        // the loop stops.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string row = text.substr(at, end - at);
        at = end + 1;
        // Blank and comment rows are counted too, so the number matches the line in the file.
        ++number;
        // A # starts a comment even in the middle of a word, so no word can contain one.
        row = row.substr(0, row.find('#'));
        if (!row.empty() && row.back() == '\r') row.pop_back();
        const auto where = settingsPath + ":" + std::to_string(number) + ": ";
        for (const char c : row) {
            // The cast keeps bytes from 0x80 up, as in UTF-8 names, from counting as negative
            // where char is signed.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
                throw UsageError(where + "the row holds a control character");
            }
        }
        std::vector<std::string> words;
        for (std::size_t i = 0; i < row.size();) {
            while (i < row.size() && std::isspace(static_cast<unsigned char>(row[i]))) ++i;
            std::size_t j = i;
            while (j < row.size() && !std::isspace(static_cast<unsigned char>(row[j]))) ++j;
            if (j > i) words.push_back(row.substr(i, j - i));
            i = j;
        }
        if (words.empty()) continue;
        std::string request = "attach";
        bool first = true;
        std::vector<std::string> settings;  // after LINE, as the box will read them
        for (std::string w : words) {
            // The first word is LINE and is never taken for a file setting.
            if (const std::string_view prefix = qzbox::attach::filePrefix(w); !first && !prefix.empty()) {
                std::string file = w.substr(prefix.size());
                if (file.empty()) throw UsageError(where + std::string(prefix) + " names no file");
                if (file.front() != '/') {
                    // Resolved at the first relative file only, so a settings file without one
                    // does not need its folder looked up.
                    if (folder.empty()) folder = folderOf(settingsPath);
                    // In /etc/qz, tls-cert=a.pem becomes tls-cert=/etc/qz/a.pem; the root folder
                    // already ends in a slash.
                    file = folder + (folder == "/" ? "" : "/") + file;
                }
                w = std::string(prefix) + file;
            }
            // Kept unquoted, with the file already absolute, while request gets the quoted form.
            if (!first) settings.push_back(w);
            first = false;
            request += " " + qzbox::protocol::quote(w);
        }
        // Measured on the finished request, so quoting and lengthened paths count towards the 1024
        // bytes.
        if (request.size() > 1024) throw UsageError(where + "the row is too long");
        rows.push_back({number, request, words.front(), settings});
    }
    return rows;
}

}  // namespace qzline
