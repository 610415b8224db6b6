// SPDX-License-Identifier: Apache-2.0
// qzline: the line driver. It plays the telephone network and the handset for
// the virtual box that a program on this machine has opened.
#include "CommandLine.h"
#include "ControlClient.h"
#include "ExitCodes.h"
#include "SocketLocation.h"

#include <cstdio>
#include <string>
#include <vector>

// Parses first and connects afterwards, so help, version and a wrong command line are dealt with
// without a box running.
int main(int argc, char** argv) {
    using qzline::code;
    using qzline::Exit;
    try {
        const auto cmd = qzline::CommandLine::parse(std::vector<std::string>(argv + 1, argv + argc));
        switch (cmd.action()) {
        case qzline::CommandLine::Action::Help:
        case qzline::CommandLine::Action::Version: std::fputs(cmd.text().c_str(), stdout); return cmd.exitCode();
        case qzline::CommandLine::Action::Error:
            std::fprintf(stderr, "qzline: %s\n", cmd.text().c_str());
            return cmd.exitCode();
        case qzline::CommandLine::Action::Run: break;
        }
        // A socket named on the command line wins; the environment is consulted only without one.
        const auto location =
            cmd.socket() ? qzbox::SocketLocation(*cmd.socket()) : qzbox::SocketLocation::fromEnvironment();
        std::string error;
        // client owns the connection and lives until run() has returned. A null client gets its
        // own exit status, apart from a refusal.
        auto client = qzline::ControlClient::connect(location, error);
        if (!client) {
            std::fprintf(stderr, "qzline: %s\n", error.c_str());
            return code(Exit::NoBox);
        }
        return cmd.verb()->run(*client, cmd.text(), stdout, stderr);
    } catch (const std::exception& e) {
        // Catches what the verbs let through, such as Status::show failing on a state it cannot
        // read.
        std::fprintf(stderr, "qzline: %s\n", e.what());
        return code(Exit::Refused);
    }
}
