// SPDX-License-Identifier: Apache-2.0
#include "CommandLine.h"

#include "ExitCodes.h"
#include "Help.h"
#include "ProtocolValues.h"
#include "SocketLocation.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <sstream>

#ifndef QZLINE_VERSION
#error "QZLINE_VERSION must be defined by the build"
#endif

namespace qzline {

// Gives eight digits with no year and no separators: 15 March at 12:30 becomes 03151230, which
// fits text[16] with its terminator.
std::string timeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof(text), "%m%d%H%M", &local);
    return text;
}

int CommandLine::exitCode() const { return code(action_ == Action::Error ? Exit::Usage : Exit::Success); }

CLI::Option* declareCommandLine(CLI::App& app, const std::vector<std::unique_ptr<Verb>>& verbs, std::string& socket) {
    app.name("qzline");
    app.description(
        "Drives the lines of the open virtual recording box, as the telephone network "
        "and the handset would. Lines are 1 and 2.");
    // Set before the verbs are added, because a CLI11 subcommand copies its parent's formatter and
    // fallthrough setting when it is created.
    app.formatter(std::make_shared<HelpFormatter>());
    app.require_subcommand(1);
    app.fallthrough();  // --socket may come after the verb too
    app.set_version_flag("--version", std::string("qzline ") + QZLINE_VERSION);
    // The validator hands back pathProblem's sentence: CLI11 takes an empty string as acceptance
    // and other text as the error to report.
    auto* socketOption =
        app.add_option("--socket", socket, "the box's socket, in place of $REVAVADUDO_SOCKET")
            ->type_name("PATH")
            ->check(CLI::Validator([](std::string& path) { return qzbox::SocketLocation::pathProblem(path); }, ""));
    for (const auto& verb : verbs) {
        CLI::App* sub = app.add_subcommand(verb->name(), verb->summary());
        verb->declare(*sub);
        // Said once, at the top; each verb ends with its examples instead.
        const auto examples = examplesOf(verb->name());
        sub->footer(std::string(examples) + (examples.empty() ? "" : "\n") +
                    "qzline --help: the socket, the other commands and the exit status.");
    }
    app.footer(topFooter());
    return socketOption;
}

// Lets CLI11 match the arguments, then asks the chosen verb for its line; exceptions from either
// step become an Action with its text, so callers read a result instead of catching. The verbs
// live on the heap behind unique_ptr, so verb_ still points at the right one after cmd is returned
// by value.
CommandLine CommandLine::parse(const std::vector<std::string>& args, const std::string& now) {
    CommandLine cmd;
    cmd.verbs_ = allVerbs(now);

    CLI::App app;
    std::string socket;
    auto* socketOption = declareCommandLine(app, cmd.verbs_, socket);
    std::map<const CLI::App*, const Verb*> byApp;
    // An empty filter lists the declared subcommands in the order they were added, which is the
    // order of verbs_; the pairing by index relies on that. Without an argument, as below, the
    // call lists those found on the command line.
    const auto subs = app.get_subcommands({});
    for (std::size_t i = 0; i < subs.size(); ++i) byApp[subs[i]] = cmd.verbs_[i].get();

    std::vector<std::string> reversed(args.rbegin(), args.rend());  // as CLI11 takes them
    try {
        app.parse(reversed);
        const auto chosen = app.get_subcommands();
        cmd.verb_ = byApp.at(chosen.front());
        if (socketOption->count() > 0) cmd.socket_ = socket;
        cmd.text_ = cmd.verb_->line();
        // The box refuses a line holding one, after the connection: say so first.
        for (const char c : cmd.text_) {
            // The cast keeps bytes from 0x80 up, as in a UTF-8 name, from turning negative where
            // char is signed and being refused here.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
                throw UsageError("an argument holds a control character");
            }
        }
        cmd.action_ = Action::Run;
    } catch (const CLI::CallForHelp&) {
        // Help and version derive from ParseError in CLI11, so their handlers must stand before
        // the general one.
        cmd.action_ = Action::Help;
        // Once a verb was matched, CLI11 delegates this call to that verb's own help.
        cmd.text_ = app.help();
    } catch (const CLI::CallForVersion& e) {
        cmd.action_ = Action::Version;
        cmd.text_ = std::string(e.what()) + "\n";
    } catch (const CLI::ParseError& e) {
        cmd.action_ = Action::Error;
        // With true, words left over inside the verb count as well as those at the top level.
        const auto leftover = app.remaining(true);
        const auto unknown = std::find_if(leftover.begin(), leftover.end(),
                                          [](const std::string& w) { return w.size() > 1 && w[0] == '-'; });
        if (args.empty()) {
            cmd.text_ = "no command given; see qzline --help";
        } else if (unknown != leftover.end()) {
            // CLI11 would blame the word after an unknown option.
            cmd.text_ = "unknown option " + *unknown;
        } else if (app.get_subcommands().empty() && !app.remaining().empty()) {
            cmd.text_ = "unknown command '" + app.remaining().front() + "'; see qzline --help";
        } else {
            cmd.text_ = e.what();
        }
    } catch (const std::exception& e) {  // UsageError, ValueError
        cmd.action_ = Action::Error;
        cmd.text_ = e.what();
    }
    // The verb may already be set when its line is refused, so it is cleared here: verb() is
    // non-null only for Run.
    if (cmd.action_ != Action::Run) cmd.verb_ = nullptr;
    return cmd;
}

}  // namespace qzline
