#include "CommandLine.h"

#include "ProtocolValues.h"

#include <cstdlib>
#include <ctime>
#include <map>
#include <set>

namespace qzline {
namespace {

struct UsageError {
    std::string sentence;
};

// Splits words into positional arguments and --name value options (also
// --name=value); only the options in allowed are accepted.
struct Split {
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;
};

Split split(const std::vector<std::string>& words, const std::set<std::string>& allowed) {
    Split s;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w.rfind("--", 0) != 0 || w.size() == 2) {
            s.positional.push_back(w);
            continue;
        }
        std::string name = w.substr(2);
        std::string value;
        if (const auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        } else if (i + 1 < words.size()) {
            value = words[++i];
        } else {
            throw UsageError{"the option --" + name + " needs a value"};
        }
        if (!allowed.count(name)) throw UsageError{"unknown option --" + name};
        s.options[name] = value;
    }
    return s;
}

void expectPositional(const Split& s, std::size_t n, const std::string& shape) {
    if (s.positional.size() != n) throw UsageError{"usage: qzline " + shape};
}

std::string absolute(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) throw UsageError{"cannot find the file " + path};
    std::string out(resolved);
    std::free(resolved);
    return out;
}

namespace pv = qzbox::protocol;

std::string value(const Split& s, const std::string& name, const std::string& fallback) {
    const auto it = s.options.find(name);
    return it == s.options.end() ? fallback : it->second;
}

// Every value is checked here, with the box's own limits, so that nothing
// is sent that the box would refuse or read differently.
std::string translate(const std::vector<std::string>& args) {
    const std::string& verb = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (verb == "status") {
        expectPositional(split(rest, {}), 0, "status");
        return "status";
    }
    if (verb == "plug" || verb == "unplug" || verb == "offhook" || verb == "onhook" ||
        verb == "quiet") {
        const auto s = split(rest, {});
        expectPositional(s, 1, verb + " LINE");
        pv::line(s.positional[0]);
        return verb + " " + s.positional[0];
    }
    if (verb == "ring") {
        const auto s = split(rest, {"count"});
        if (s.positional.size() == 2 && s.positional[1] == "stop" && s.options.empty()) {
            pv::line(s.positional[0]);
            return "ring " + s.positional[0] + " stop";
        }
        expectPositional(s, 1, "ring LINE [--count N] | ring LINE stop");
        pv::line(s.positional[0]);
        const std::string count = value(s, "count", "0");
        pv::ringCount(count);
        return "ring " + s.positional[0] + " " + count;
    }
    if (verb == "call") {
        const auto s = split(rest, {"number", "name", "time", "standard", "count"});
        expectPositional(s, 1,
                         "call LINE --number N [--name NAME] [--time MMDDHHMM] "
                         "[--standard bell202|v23|dtmf] [--count N]");
        if (!s.options.count("number")) throw UsageError{"call needs --number"};
        pv::line(s.positional[0]);
        const std::string standard = value(s, "standard", "bell202");
        const std::string count = value(s, "count", "0");
        const std::string time = value(s, "time", timeNow());
        const std::string number = value(s, "number", "");
        const std::string name = value(s, "name", "");
        pv::callName(name, pv::standard(standard));
        pv::ringCount(count);
        pv::callTime(time);
        pv::callNumber(number);
        std::string line = "call " + s.positional[0] + " " + standard + " " + count + " " + time +
                           " " + number;
        if (!name.empty()) line += " " + pv::quote(name);
        return line;
    }
    if (verb == "dial") {
        const auto s = split(rest, {"tone-ms", "pause-ms"});
        expectPositional(s, 2, "dial LINE KEYS [--tone-ms N --pause-ms N]");
        pv::line(s.positional[0]);
        std::string line = "dial " + s.positional[0] + " " + pv::dialKeys(s.positional[1]);
        if (s.options.count("tone-ms") || s.options.count("pause-ms")) {
            const std::string tone = value(s, "tone-ms", "80");
            const std::string pause = value(s, "pause-ms", "80");
            pv::dialTiming(tone, "the tone length");
            pv::dialTiming(pause, "the pause length");
            line += " " + tone + " " + pause;
        }
        return line;
    }
    if (verb == "play") {
        const auto s = split(rest, {});
        expectPositional(s, 2, "play LINE FILE");
        pv::line(s.positional[0]);
        return "play " + s.positional[0] + " " + pv::quote(absolute(s.positional[1]));
    }
    if (verb == "tone") {
        const auto s = split(rest, {"ms", "dbm0"});
        expectPositional(s, 2, "tone LINE HZ [--ms N] [--dbm0 L]");
        pv::line(s.positional[0]);
        const std::string ms = value(s, "ms", "1000");
        const std::string level = value(s, "dbm0", "-10");
        pv::toneHz(s.positional[1]);
        pv::toneMs(ms);
        pv::toneDbm0(level);
        return "tone " + s.positional[0] + " " + s.positional[1] + " " + ms + " " + level;
    }
    if (verb == "noise") {
        const auto s = split(rest, {"dbm0"});
        if (s.positional.size() == 2 && s.positional[1] == "off" && s.options.empty()) {
            pv::line(s.positional[0]);
            return "noise " + s.positional[0] + " off";
        }
        expectPositional(s, 1, "noise LINE --dbm0 L | noise LINE off");
        if (!s.options.count("dbm0")) throw UsageError{"noise needs --dbm0"};
        pv::line(s.positional[0]);
        const std::string level = value(s, "dbm0", "");
        if (level == "off") throw UsageError{"the level must be a number from -90 to 0"};
        pv::noiseDbm0(level);
        return "noise " + s.positional[0] + " " + level;
    }
    throw UsageError{"unknown command '" + verb + "'; see qzline --help"};
}

}  // namespace

std::string timeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof(text), "%m%d%H%M", &local);
    return text;
}

CommandLine CommandLine::parse(const std::vector<std::string>& args) {
    if (args.empty()) return {Action::Error, "no command given; see qzline --help"};
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") return {Action::Help, {}};
    if (args[0] == "demo") {
        if (args.size() != 1) return {Action::Error, "usage: qzline demo"};
        return {Action::Demo, {}};
    }
    try {
        std::string line = translate(args);
        for (const char c : line) {
            if (c == '\n' || c == '\r') return {Action::Error, "an argument holds a line break"};
        }
        return {Action::Send, std::move(line)};
    } catch (const UsageError& e) {
        return {Action::Error, e.sentence};
    } catch (const qzbox::protocol::ValueError& e) {
        return {Action::Error, e.what()};
    }
}

const char* CommandLine::usage() {
    return "Usage: qzline COMMAND [ARGUMENTS]\n"
           "Drives the lines of the open virtual recording box, as the telephone network\n"
           "and the handset would. Lines are 1 and 2.\n"
           "\n"
           "  status                        show both lines\n"
           "  plug LINE | unplug LINE       plug the line in, or pull it out\n"
           "  offhook LINE | onhook LINE    lift or hang up the handset\n"
           "  ring LINE [--count N]         ring N times (0, the default: until answered)\n"
           "  ring LINE stop                stop ringing\n"
           "  call LINE --number N [--name NAME] [--time MMDDHHMM]\n"
           "       [--standard bell202|v23|dtmf] [--count N]\n"
           "                                ring with caller ID (default bell202); N may be\n"
           "                                private or unavailable; NAME in UTF-8\n"
           "  dial LINE KEYS [--tone-ms N --pause-ms N]\n"
           "                                lift the handset and dial 0-9 * # A-D\n"
           "  play LINE FILE                far-end audio from any sound file libsndfile reads\n"
           "  tone LINE HZ [--ms N] [--dbm0 L]\n"
           "                                a far-end tone (default 1000 ms, -10 dBm0)\n"
           "  noise LINE --dbm0 L | noise LINE off\n"
           "                                line noise\n"
           "  quiet LINE                    silence the far end\n"
           "  demo                          a narrated call on both lines\n"
           "\n"
           "The box listens on $REVAVADUDO_SOCKET, else $XDG_RUNTIME_DIR/revavadudo/box.sock,\n"
           "else /tmp/revavadudo-UID/box.sock. Exit status 0 on success.\n";
}

}  // namespace qzline
