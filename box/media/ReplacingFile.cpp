#include "ReplacingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>

namespace qzbox::media {
namespace {

std::string uniqueSuffix()
{
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937 random{std::random_device{}()};
    char text[48];
    std::snprintf(text, sizeof text, ".%d.%u.%08x.tmp", static_cast<int>(::getpid()),
                  counter.fetch_add(1), static_cast<unsigned>(random()));
    return text;
}

}  // namespace

ReplacingFile::ReplacingFile(std::string target) : target_(std::move(target))
{
    struct stat st {};
    if (target_.empty() || target_.back() == '/' ||
        (::stat(target_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
        return;
    const auto slash = target_.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
    // Shortened so that the suffix cannot push the name past the file system's limit.
    const std::string name = (slash == std::string::npos ? target_ : target_.substr(slash + 1)).substr(0, 160);
    for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
        temp_ = folder + "." + name + uniqueSuffix();
        // 0666 so that the umask decides, as for any file the user creates.
        fd_ = ::open(temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST)
            break;
    }
    if (fd_ < 0)
        temp_.clear();
}

ReplacingFile::~ReplacingFile()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (!temp_.empty())
        ::unlink(temp_.c_str());
}

bool ReplacingFile::commit()
{
    if (fd_ < 0)
        return false;
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0 || ::rename(temp_.c_str(), target_.c_str()) != 0)
        return false;
    temp_.clear();
    return true;
}

}  // namespace qzbox::media
