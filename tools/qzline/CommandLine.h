// SPDX-License-Identifier: Apache-2.0
#pragma once
// qzline's arguments, parsed by CLI11 into one verb and the line of the box's
// control protocol that it sends. Every value is checked here against the
// box's own limits (ProtocolValues.h) before anything connects, and names and
// paths cross quoted.

#include "Verb.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qzline {

// This machine's local time as MMDDHHMM: what a caller ID carries unless told
// otherwise, as an exchange's would carry its own.
std::string timeNow();

// qzline's whole command line declared on app: its name, description and
// options, then each verb as a subcommand, in order; --socket goes into
// socket. For parse() and for the man page (Help.h).
CLI::Option* declareCommandLine(CLI::App& app, const std::vector<std::unique_ptr<Verb>>& verbs, std::string& socket);

class CommandLine final {
public:
    enum class Action { Help, Version, Run, Error };

    // now: the time call sends unless --time says otherwise.
    static CommandLine parse(const std::vector<std::string>& args, const std::string& now = timeNow());

    Action action() const { return action_; }
    // Run: the protocol line (empty for demo). Help, Version: the text for
    // stdout. Error: one sentence for stderr.
    const std::string& text() const { return text_; }
    // The status to exit with when nothing more is done: 0, or 2 for an error.
    int exitCode() const;
    // Run: the verb, which talks to the box.
    const Verb* verb() const { return verb_; }
    // --socket, when given.
    const std::optional<std::string>& socket() const { return socket_; }

private:
    CommandLine() = default;

    Action action_ = Action::Error;
    std::string text_;
    std::vector<std::unique_ptr<Verb>> verbs_;
    const Verb* verb_ = nullptr;
    std::optional<std::string> socket_;
};

}  // namespace qzline
