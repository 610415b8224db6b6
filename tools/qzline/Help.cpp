// SPDX-License-Identifier: Apache-2.0
#include "Help.h"

#include "ExitCodes.h"

#include <regex>
#include <sstream>
#include <utility>
#include <vector>

namespace qzline {
namespace {

struct Example {
    const char* command;
    const char* does;
};

struct VerbExamples {
    const char* verb;
    std::vector<Example> examples;
};

// Each example runs as it is against an open box (play's file aside).
const std::vector<VerbExamples>& exampleTable() {
    static const std::vector<VerbExamples> table = {
        {"status",
         {{"qzline status", "both lines in words, each with what it is doing"},
          {"qzline status --json", "the box's state, one JSON object (revavadudo-protocol(7))"}}},
        {"watch",
         {{"qzline watch", "each event as it happens, one a line, with the box's time"},
          {"qzline watch --json > events.jsonl &", "one object a line, until interrupted"}}},
        {"plug", {{"qzline plug 2", "line 2's cable back in"}}},
        {"unplug", {{"qzline unplug 2", "no audio, no ring: silent, and after its delay 断线 in the console"}}},
        {"offhook", {{"qzline offhook 1", "lifts line 1's handset: answers a ringing call"}}},
        {"onhook", {{"qzline onhook 1", "hangs it up again; keys still to dial are dropped"}}},
        {"quiet", {{"qzline quiet 1", "the far end falls silent: its file, its tone, caller ID still to come"}}},
        {"hangup", {{"qzline hangup 1", "the caller hangs up: busy tone until the handset is hung up"}}},
        {"ring",
         {{"qzline ring 1 -c 2 --wait", "rings line 1 twice (1 s on, 4 s off) and returns once it is over"},
          {"qzline ring 2 --cadence 400/200", "rings line 2 until answered, 0.4 s on and 0.2 s off"},
          {"qzline ring 2 stop", "stops line 2 ringing"}}},
        {"call",
         {{"qzline call 1 -n 13800138000 --name 张三 -t 03151230 -c 1",
           "one ring with Bell 202 caller ID between the first ring and the second"},
          {"qzline call 2 -n private -s v23 --wait", "a withheld number (私人号码) in V.23, until answered"},
          {"qzline call 1 -n 5551234 -s dtmf", "DTMF caller ID before the first ring"}}},
        {"dial",
         {{"qzline dial 2 8675309 --wait", "lifts line 2's handset and dials, returning once every key is sent"},
          {"qzline dial 1 '*21#' --tone-ms 40 --pause-ms 40", "the fastest valid dialling"}}},
        {"play", {{"qzline play 1 speech.flac --wait", "the caller speaks the file, at any rate, to its end"}}},
        {"tone",
         {{"qzline tone 1 1000", "1 s of 1000 Hz at -10 dBm0 from the far end"},
          {"qzline tone 2 440 -m 3000 -l -20 --wait", "3 s of 440 Hz at -20 dBm0, returning when it ends"}}},
        {"noise", {{"qzline noise 1 -l -40", "line noise at -40 dBm0"}, {"qzline noise 1 off", "no line noise"}}},
        {"profile",
         {{"qzline profile 1 uk", "line 1 rings, sends caller ID and plays its tones as a British line"},
          {"qzline profile 1", "prints the line's profile: uk"}}},
        {"loss", {{"qzline loss 1 12", "the far end's audio reaches line 1 12 dB down"}}},
        {"network",
         {{"qzline network 1 ringback", "the profile's ringback tone, until off, quiet or hanging up"},
          {"qzline network 1 off", "stops the tone"}}},
        {"attach",
         {{"qzline attach 1", "line 1 answers SIP calls on 127.0.0.1:5070"},
          {"qzline attach 1 sip:200@127.0.0.1:5062 --cid v23",
           "also calls out to the peer, and takes calls from it alone, with V.23 caller ID"},
          {"qzline attach --settings lines.conf", "every line the file names, one row each"}}},
        {"detach", {{"qzline detach 1", "hangs up line 1's SIP call and stops listening"}}},
        {"demo", {{"qzline demo --step", "the walkthrough's call, waiting at each button it asks for"}}},
    };
    return table;
}

const VerbExamples* examplesFor(std::string_view verb) {
    for (const auto& row : exampleTable()) {
        if (verb == row.verb) return &row;
    }
    return nullptr;
}

// A check's description follows the type name after a colon
// ("bell202|v23|dtmf:{bell202,v23,dtmf}", ":{stop}"): the sentence says it.
std::string typeName(const CLI::Option& opt) {
    static const std::regex kCheck(R"((:(\{[^}]*\}|\[[^\]]*\]))+$)");
    return std::regex_replace(opt.get_type_name(), kCheck, "");
}

// Text for man(7): a backslash printed as one, a line never read as a request.
std::string roff(std::string_view text) {
    std::string out;
    bool lineStart = true;
    for (const char c : text) {
        if (lineStart && (c == '.' || c == '\'')) out += "\\&";
        if (c == '\\') {
            out += "\\e";
        } else {
            out += c;
        }
        lineStart = c == '\n';
    }
    return out;
}

// A command or an option as typed: its hyphens are minus signs, not dashes.
std::string typed(std::string_view text) {
    std::string out;
    for (const char c : roff(text)) {
        if (c == '-') {
            out += "\\-";
        } else {
            out += c;
        }
    }
    return out;
}

std::string optionTerm(const CLI::Option& opt) {
    std::string out;
    if (!opt.nonpositional()) {
        out = "\\fI" + typed(opt.get_name(true, false)) + "\\fR";
    } else {
        for (const auto& name : opt.get_snames()) out += (out.empty() ? "" : ", ") + ("\\fB\\-" + typed(name) + "\\fR");
        for (const auto& name : opt.get_lnames()) {
            out += (out.empty() ? "" : ", ") + ("\\fB\\-\\-" + typed(name) + "\\fR");
        }
    }
    if (opt.get_type_size() != 0) {
        const std::string type = typeName(opt);
        if (!type.empty() && type != opt.get_name(true, false)) out += " \\fI" + typed(type) + "\\fR";
        if (!opt.get_default_str().empty()) out += " (default " + typed(opt.get_default_str()) + ")";
        if (opt.get_required()) out += " (required)";
    }
    return out;
}

void manOptions(std::ostream& out, const CLI::App& app) {
    for (const CLI::Option* opt : app.get_options()) {
        if (opt == app.get_help_ptr()) continue;
        out << ".TP\n" << optionTerm(*opt) << "\n" << roff(opt->get_description()) << "\n";
    }
}

}  // namespace

std::string HelpFormatter::make_option_opts(const CLI::Option* opt) const {
    const std::string value = valueText(*opt);
    return value.empty() ? value : " " + value;
}

std::string valueText(const CLI::Option& opt) {
    if (opt.get_type_size() == 0) return std::string();
    std::string out = typeName(opt);
    if (!opt.get_default_str().empty()) out += "=" + opt.get_default_str();
    if (opt.get_required()) out += out.empty() ? "REQUIRED" : " REQUIRED";
    return out;
}

std::string_view examplesOf(std::string_view verb) {
    static const auto texts = [] {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& row : exampleTable()) {
            std::string text = "Examples:\n";
            for (const auto& e : row.examples) text += std::string("  ") + e.command + "\n      " + e.does + "\n";
            out.emplace_back(row.verb, std::move(text));
        }
        return out;
    }();
    for (const auto& [name, text] : texts) {
        if (name == verb) return text;
    }
    return std::string_view();
}

std::string topFooter() {
    return "The box listens on --socket, else $REVAVADUDO_SOCKET, else\n"
           "$XDG_RUNTIME_DIR/revavadudo/box.sock, else /tmp/revavadudo-UID/box.sock.\n"
           "Each command takes --help.\n\n" +
           exitCodeTable();
}

std::string manPage(const CLI::App& app, const std::string& version) {
    std::ostringstream out;
    out << ".\\\" SPDX-License-Identifier: Apache-2.0\n"
        << ".\\\" Written by qzline_man from qzline's own command line; do not edit.\n"
        << ".TH QZLINE 1 \"\" \"qzline " << version << "\" \"User Commands\"\n"
        << ".SH NAME\nqzline \\- drive the lines of the virtual two-line recording box\n"
        << ".SH SYNOPSIS\n.B qzline\n[\\fB\\-\\-socket\\fR \\fIPATH\\fR] \\fICOMMAND\\fR [\\fIARGUMENTS\\fR]\n"
        << ".br\n.B qzline\n\\fICOMMAND\\fR \\fB\\-\\-help\\fR\n.br\n.B qzline \\-\\-version\n"
        << ".SH DESCRIPTION\n"
        << roff(app.get_description()) << "\n.PP\n"
        << "Every value is checked before qzline connects, with the box's own limits, and a\n"
           "name or a path crosses quoted, so that it arrives exactly or is refused.\n"
           "Options take \\fB\\-\\-opt value\\fR or \\fB\\-\\-opt=value\\fR. On failure one sentence\n"
           "goes to standard error. The commands are lines of the box's control protocol,\n"
           "\\fBrevavadudo-protocol\\fR(7).\n"
        << ".SH OPTIONS\n"
           ".TP\n\\fB\\-h\\fR, \\fB\\-\\-help\\fR\nprint the commands, or with a command its options and examples\n";
    manOptions(out, app);
    out << ".SH COMMANDS\n";
    for (const CLI::App* sub : app.get_subcommands({})) {
        std::string usage = HelpFormatter().make_usage(sub, "qzline " + sub->get_name());
        usage = usage.substr(usage.find(':') + 2);
        while (!usage.empty() && usage.back() == '\n') usage.pop_back();
        out << ".SS \"" << typed(usage.substr(std::string("qzline ").size())) << "\"\n"
            << roff(sub->get_description()) << ".\n";
        manOptions(out, *sub);
        if (const VerbExamples* row = examplesFor(sub->get_name())) {
            out << ".PP\nExamples:\n.RS\n";
            for (const auto& e : row->examples) {
                out << ".TP\n\\fB" << typed(e.command) << "\\fR\n" << roff(e.does) << "\n";
            }
            out << ".RE\n";
        }
    }
    out << ".SH ENVIRONMENT\n"
           ".TP\n.B REVAVADUDO_SOCKET\nthe box's socket, unless \\fB\\-\\-socket\\fR names one\n"
           ".TP\n.B XDG_RUNTIME_DIR\nwithout either, the socket is \\fI$XDG_RUNTIME_DIR/revavadudo/box.sock\\fR\n"
           ".SH FILES\n"
           ".TP\n.I $XDG_RUNTIME_DIR/revavadudo/box.sock\n"
           "the box's socket (mode 0600, in a folder of mode 0700 that belongs to the user)\n"
           ".TP\n.I /tmp/revavadudo\\-UID/box.sock\nthe same without \\fBXDG_RUNTIME_DIR\\fR\n"
           ".SH \"EXIT STATUS\"\n";
    for (const auto& row : kExitCodes) out << ".TP\n.B " << code(row.code) << "\n" << roff(row.meaning) << "\n";
    out << ".SH \"SEE ALSO\"\n\\fBrevavadudo-protocol\\fR(7)\n";
    return out.str();
}

}  // namespace qzline
