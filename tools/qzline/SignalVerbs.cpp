// SPDX-License-Identifier: Apache-2.0
// The verbs for the line's country, its loss, its network's tones and its tap.
#include "ProtocolValues.h"
#include "Verb.h"
#include "VerbOptions.h"

#include <filesystem>
#include <string>
#include <system_error>

namespace qzline {
namespace {

namespace pv = qzbox::protocol;

// Four verbs that each turn their command-line arguments into one request line for the box.
// declare() binds the options to the verb's own strings, so line() makes sense only after CLI11
// has parsed into them. Values are checked by the qzbox::protocol functions while parsing and then
// sent as typed. Only the profile verb here also turns the box's reply into text to print, and
// only the tap verb has a rule left to check in line().
class Profile final : public Verb {
public:
    const char* name() const override { return "profile"; }
    const char* summary() const override {
        return "the line's country: its ring, caller ID and network tones (cn, us, uk, de, nl); "
               "without NAME, print the line's";
    }
    void declare(CLI::App& app) override {
        addLine(app, line_);
        // The names in the help text are written by hand, while lineProfile() judges the value, so
        // a change to the profiles needs both. The empty type name keeps CLI11's own type label
        // out of the help.
        app.add_option("NAME", name_, "cn (the default), us, uk, de or nl")
            ->type_name("")
            ->check(check([](const std::string& v) { pv::lineProfile(v); }));
    }
    // With NAME this sets the profile, as in "profile 1 uk"; without it "profile 1" asks for the
    // present one.
    std::string line() const override { return "profile " + line_ + (name_.empty() ? "" : " " + name_); }
    // Drops the first three characters of the reply and prints the rest; a reply of three
    // characters or fewer prints nothing.
    std::string show(std::string_view reply) const override {
        return reply.size() > 3 ? std::string(reply.substr(3)) + "\n" : std::string();
    }

private:
    std::string line_;
    // Empty when NAME was not given, which makes the request a question.
    std::string name_;
};

class Loss final : public Verb {
public:
    const char* name() const override { return "loss"; }
    const char* summary() const override { return "the line's loss: the far end's audio DB dB down"; }
    void declare(CLI::App& app) override {
        addLine(app, line_);
        app.add_option("DB", db_, "-20 to 120 dB (negative: gain)")
            ->required()
            ->type_name("")
            ->check(check([](const std::string& v) { pv::lossDb(v); }));
    }
    // db_ stays the text that was typed, so no number formatting can alter it on the way.
    std::string line() const override { return "loss " + line_ + " " + db_; }

private:
    std::string line_;
    std::string db_;
};

class Network final : public Verb {
public:
    const char* name() const override { return "network"; }
    const char* summary() const override {
        return "the network's tone by the line's profile (dial, ringback, busy, congestion), or off";
    }
    void declare(CLI::App& app) override {
        addLine(app, line_);
        app.add_option("TONE", tone_, "dial, ringback, busy, congestion or off")
            ->required()
            ->type_name("")
            ->check(check([](const std::string& v) { pv::networkTone(v); }));
    }
    // The request word is "tone", not the verb's name: "network 1 busy" sends "tone 1 busy".
    std::string line() const override { return "tone " + line_ + " " + tone_; }

private:
    std::string line_;
    std::string tone_;
};

// The line's exact audio into a WAV file, or no more. FILE is made absolute
// from here, its own name kept as given: the box, not qzline, judges where it
// leads (a symlink, a FIFO, a device).
class Tap final : public Verb {
public:
    const char* name() const override { return "tap"; }
    const char* summary() const override { return "the line's exact audio into a 16-bit 8 kHz WAV file, until --off"; }
    void declare(CLI::App& app) override {
        addLine(app, line_);
        auto* file = app.add_option("FILE", file_, "the WAV file to write (created or emptied)")->type_name("");
        // excludes() refuses FILE together with --off during parsing, but not the lack of both;
        // line() catches that.
        app.add_flag("--off", off_, "stop the line's tap and finish its file")->excludes(file);
    }
    std::string line() const override {
        // The bare word off cannot be confused with a file of that name, because FILE is always
        // sent as an absolute path.
        if (off_) return "tap " + line_ + " off";
        if (file_.empty()) throw UsageError("tap needs FILE or --off");
        std::error_code error;
        // From /tmp, a.wav becomes /tmp/a.wav. The error_code form is used so that a failure is
        // reported as a UsageError rather than a filesystem exception.
        const std::filesystem::path path = std::filesystem::absolute(file_, error);
        if (error) throw UsageError("cannot make " + file_ + " an absolute path: " + error.message());
        return "tap " + line_ + " " + pv::quote(path.string());
    }

private:
    std::string line_;
    std::string file_;
    bool off_ = false;
};

}  // namespace

// Appends to what verbs already holds, in this order, and leaves the vector owning them.
void addSignalVerbs(std::vector<std::unique_ptr<Verb>>& verbs) {
    verbs.push_back(std::make_unique<Profile>());
    verbs.push_back(std::make_unique<Loss>());
    verbs.push_back(std::make_unique<Network>());
    verbs.push_back(std::make_unique<Tap>());
}

}  // namespace qzline
