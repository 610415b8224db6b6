#pragma once
// qzline's side of the control socket: one connection, one command line at a
// time, each answered by one reply line; a watching connection also reads the
// event lines the box pushes.

#include <memory>
#include <string>

namespace qzbox {
class SocketLocation;
}

namespace qzline {

class ControlClient final {
public:
    // Null and a sentence in error when no box of this user listens there.
    static std::unique_ptr<ControlClient> connect(const qzbox::SocketLocation& location,
                                                  std::string& error);
    ~ControlClient();
    ControlClient(const ControlClient&) = delete;
    ControlClient& operator=(const ControlClient&) = delete;

    // Sends line and waits (a few seconds at most) for the reply, which comes
    // back without its newline. False and a sentence in error when the
    // connection fails.
    bool request(const std::string& line, std::string& reply, std::string& error);

    enum class Read { Line, Timeout, Failed };
    // The next line the box sends, without its newline, waiting up to
    // timeoutMs (-1: with no deadline). Failed, with a sentence in error, when
    // the connection fails or the box closes it.
    Read readLine(std::string& line, int timeoutMs, std::string& error);

private:
    explicit ControlClient(int fd) : fd_(fd) {}
    int fd_;
    std::string pending_;
};

}  // namespace qzline
