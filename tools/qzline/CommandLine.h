#pragma once
// qzline's arguments, turned into one line of the box's control protocol.
// Every value is checked here against the box's own limits (ProtocolValues.h)
// before anything is sent, and names and paths cross quoted.

#include <string>
#include <vector>

namespace qzline {

// This machine's local time as MMDDHHMM: what a caller ID carries unless told
// otherwise, as an exchange's would carry its own.
std::string timeNow();

class CommandLine final {
public:
    enum class Action { Help, Demo, Send, Error };

    static CommandLine parse(const std::vector<std::string>& args);

    Action action() const { return action_; }
    // Send: the protocol line. Error: one sentence for stderr.
    const std::string& text() const { return text_; }

    static const char* usage();

private:
    CommandLine(Action action, std::string text) : action_(action), text_(std::move(text)) {}

    Action action_;
    std::string text_;
};

}  // namespace qzline
