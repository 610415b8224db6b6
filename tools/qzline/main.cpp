// qzline: the line driver. It plays the telephone network and the handset for
// the virtual box that a program on this machine has opened.
#include "CommandLine.h"
#include "ControlClient.h"
#include "Demo.h"

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

// "line 1 plugged on-hook ...; line 2 ..." -> "line 1: plugged, on hook, ...", one per line.
std::string readable(const std::string& status) {
    std::string out;
    std::istringstream parts(status);
    std::string part;
    while (std::getline(parts, part, ';')) {
        std::istringstream words(part);
        std::string word;
        std::string line;
        int n = 0;
        while (words >> word) {
            for (char& ch : word) {
                if (ch == '-') ch = ' ';
            }
            line += n == 0 ? word : n == 1 ? " " + word + ":" : (n == 2 ? " " : ", ") + word;
            ++n;
        }
        out += line + "\n";
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const auto cmd = qzline::CommandLine::parse(std::vector<std::string>(argv + 1, argv + argc));
        switch (cmd.action()) {
            case qzline::CommandLine::Action::Help:
                std::fputs(qzline::CommandLine::usage(), stdout);
                return 0;
            case qzline::CommandLine::Action::Error:
                std::fprintf(stderr, "qzline: %s\n", cmd.text().c_str());
                return 2;
            default:
                break;
        }
        std::string error;
        auto client = qzline::ControlClient::connect(error);
        if (!client) {
            std::fprintf(stderr, "qzline: %s\n", error.c_str());
            return 1;
        }
        if (cmd.action() == qzline::CommandLine::Action::Demo) {
            return qzline::Demo(*client).run();
        }
        std::string reply;
        if (!client->request(cmd.text(), reply, error)) {
            std::fprintf(stderr, "qzline: %s\n", error.c_str());
            return 1;
        }
        if (reply.rfind("OK", 0) == 0) {
            if (cmd.text() == "status") std::fputs(readable(reply.substr(3)).c_str(), stdout);
            return 0;
        }
        std::fprintf(stderr, "qzline: %s\n",
                     reply.rfind("ERR ", 0) == 0 ? reply.c_str() + 4 : reply.c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qzline: %s\n", e.what());
        return 1;
    }
}
