#pragma once
// A new file that takes the place of another only when it is complete: it
// is written as a hidden temporary file in the target's folder (so the
// rename stays on one file system) and renamed over the target by commit().
// Destroyed uncommitted, it removes itself and the target stays as it was.

#include <string>

namespace qzbox::media {

class ReplacingFile final {
public:
    explicit ReplacingFile(std::string target);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // The temporary file's descriptor (open for reading and writing), or -1
    // when it could not be created: a missing folder, no permission, a
    // target that is a folder.
    int fd() const { return fd_; }
    // Closes the file and renames it over the target; false if either fails.
    bool commit();

private:
    std::string target_;
    std::string temp_;
    int fd_ = -1;
};

}  // namespace qzbox::media
