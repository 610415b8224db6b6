#pragma once
// The box's side of the control socket: a listening Unix socket and its
// clients, framed as lines of at most kMaxLine bytes. It never blocks: the
// owner polls the descriptors it lists and hands back what poll() saw.

#include <poll.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qzbox {

class ControlServer final {
public:
    // Answers one command line (without its newline) with one reply line.
    using Handler = std::function<std::string(std::string_view line)>;

    static constexpr std::size_t kMaxLine = 1024;
    static constexpr std::size_t kMaxClients = 16;

    // Binds path (mode 0600), removing a stale socket there first; the caller
    // holds the box's lock, so nobody else serves it. Null and error on failure.
    static std::unique_ptr<ControlServer> listen(const std::string& path, Handler handler,
                                                 std::string& error);
    ~ControlServer();  // closes every connection and removes the socket
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Appends the descriptors to poll and what to poll them for.
    void pollFds(std::vector<pollfd>& fds) const;
    // Serves what poll() reported for the descriptors pollFds appended.
    void service(const pollfd* fds, std::size_t count);

private:
    struct Client {
        int fd = -1;
        std::string in;
        std::string out;
        bool discarding = false;  // inside an over-long line, until its newline
    };

    ControlServer(int fd, std::string path, Handler handler);
    void accept();
    void reapHungUp();
    bool readFrom(Client& client);   // false: drop the client
    bool flush(Client& client);      // false: drop the client
    void answer(Client& client, std::string_view line);

    int listenFd_;
    std::string path_;
    Handler handler_;
    std::vector<Client> clients_;
};

}  // namespace qzbox
