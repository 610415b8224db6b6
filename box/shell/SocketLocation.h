// SPDX-License-Identifier: Apache-2.0
#pragma once
// Where the open box's control socket lives, shared by the box and qzline:
// $REVAVADUDO_SOCKET, else $XDG_RUNTIME_DIR/revavadudo/box.sock, else
// /tmp/revavadudo-<uid>/box.sock. The folder must be the user's own, mode 0700.

#include <string>

namespace qzbox {

class SocketLocation final {
public:
    static SocketLocation fromEnvironment();
    // A given path, as qzline --socket names one.
    explicit SocketLocation(std::string socketPath);

    // Empty when path can name a socket (a file name that fits a socket
    // address), else a sentence saying why not.
    static std::string pathProblem(const std::string& path);

    const std::string& socketPath() const { return socketPath_; }
    const std::string& folder() const { return folder_; }
    // The box's exclusive-open lock sits beside its socket.
    std::string lockPath() const { return socketPath_ + ".lock"; }

    // Creates the folder when missing (0700), then checks it as checkFolder.
    bool prepareFolder(std::string& error) const;
    // True when the folder is a real directory owned by this user with mode
    // 0700 and the socket path fits a socket address; else a sentence in error.
    bool checkFolder(std::string& error) const;

private:
    std::string socketPath_;
    std::string folder_;
};

}  // namespace qzbox
