// SPDX-License-Identifier: Apache-2.0
#pragma once
// A client's side of the control socket (qzline's, the panel's): one connection, one command line at a
// time, each answered by one reply line; a watching connection also reads the
// event lines the box pushes. Nothing waits on the box without a deadline: a
// box that is stopped, or a socket whose listener never accepts, is told
// apart from a box that is not open.

#include <memory>
#include <string>
#include <utility>

namespace qzbox {

class SocketLocation;

class ControlClient final {
public:
    // How long connect() and request() wait for the box.
    static constexpr int kDeadlineMs = 5'000;

    // Null and a sentence in error, naming the socket, when no box of this
    // user listens there ("no box is open at PATH") or none takes the
    // connection in time ("no box answers at PATH").
    static std::unique_ptr<ControlClient> connect(const qzbox::SocketLocation& location, std::string& error);
    ~ControlClient();
    ControlClient(const ControlClient&) = delete;
    ControlClient& operator=(const ControlClient&) = delete;

    // Sends line and waits (kDeadlineMs at most) for the reply, which comes
    // back without its newline; a box that turned the connection away
    // answers with its reason ("ERR the box is busy..."). False and a
    // sentence in error when the connection fails or the box never answers.
    bool request(const std::string& line, std::string& reply, std::string& error);

    enum class Read { Line, Timeout, Failed };
    // The next line the box sends, without its newline, waiting up to
    // timeoutMs (0: only what is there; -1: with no deadline). Failed, with a
    // sentence in error, when the connection fails or the box closes it.
    Read readLine(std::string& line, int timeoutMs, std::string& error);

    // The connection's descriptor, for a caller that waits for it to be
    // readable itself (a socket notifier) and then takes the lines with
    // readLine(…, 0). Lines already read from it may be waiting here:
    // hasLine() says whether readLine has one without reading.
    int fd() const { return fd_; }
    bool hasLine() const { return pending_.find('\n') != std::string::npos; }

private:
    ControlClient(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd_;
    std::string path_;
    std::string pending_;
    bool heard_ = false;  // the box has sent something on this connection
};

}  // namespace qzbox
