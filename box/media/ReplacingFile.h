// SPDX-License-Identifier: Apache-2.0
#pragma once
// A new file that takes the place of another only when it is complete. It
// is written as a nameless file (O_TMPFILE) in the target's folder, so that
// a process killed mid-way leaves nothing behind, and is given a name and
// renamed over the target by commit(). Where the file system has no
// nameless files, a hidden temporary file takes its place, removed when
// destroyed uncommitted.
//
// Only a regular file the caller may write is replaced, keeping its mode
// (and its owner and group where permitted). A symlink is written through:
// its final target is replaced and the link stays. A dangling symlink, a
// folder, a device, a FIFO or a socket is refused and left as it is.

#include <sys/stat.h>

#include <string>

namespace qzbox::media {

class ReplacingFile final {
public:
    explicit ReplacingFile(const std::string& target);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // The new file's descriptor (open for reading and writing), or -1 when
    // the target is refused or the file could not be created.
    int fd() const { return fd_; }
    // Names the file and renames it over the target; false if any step
    // fails, and the target is then as it was.
    bool commit();

private:
    bool nameTemporary();

    std::string target_;  // symlinks resolved
    std::string folder_;  // "" or ending in '/'
    std::string temp_;    // the temporary's name, once it has one
    int fd_ = -1;
};

}  // namespace qzbox::media
