// SPDX-License-Identifier: Apache-2.0
#include "AttachWords.h"
#include "Cadence.h"
#include "ControlClient.h"
#include "Demo.h"
#include "ExitCodes.h"
#include "ProtocolValues.h"
#include "Settings.h"
#include "StateText.h"
#include "Verb.h"
#include "VerbOptions.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace qzline {
namespace {

namespace pv = qzbox::protocol;

// A ProtocolValues function whose result replaces the value, as a CLI11 check.
template <typename F>
CLI::Validator rewrite(F f) {
    // CLI11 reads the returned string as the verdict: empty accepts, anything else is the error
    // shown. The verbs hang this on transform(), not check(), because CLI11 runs a check() on a
    // copy and the new value would be lost.
    return CLI::Validator(
        [f](std::string& value) {
            try {
                // The assignment happens after f has returned, so a ValueError leaves the value as
                // it was typed.
                value = f(value);
                return std::string();
            } catch (const pv::ValueError& e) {
                return std::string(e.what());
            }
        },
        std::string());
}

// Verb::run treats Refused and Lost alike. Attach tells them apart: after Refused it goes on to
// the next row, after Lost it stops.
enum class Answer { Ok, Refused, Lost };

// Sends line; its reply comes back in reply. What went wrong goes to err:
// "qzline: <why>" when the box could not be asked (Lost), "qzline: <where>
// <the box's sentence>" when it refused (Refused).
Answer ask(ControlClient& client, const std::string& line, std::string& reply, std::FILE* err,
           const std::string& where = {}) {
    std::string error;
    // A false return means that no reply came back, and error then holds the reason. A refusal by
    // the box is a successful request whose reply does not begin with OK.
    if (!client.request(line, reply, error)) {
        std::fprintf(err, "qzline: %s\n", error.c_str());
        return Answer::Lost;
    }
    // rfind with position 0 tests the beginning of the reply, so a bare "OK" and "OK" followed by
    // data both pass.
    if (reply.rfind("OK", 0) == 0) return Answer::Ok;
    // The four characters of "ERR " are cut off: with where "lines.txt:3: ", the reply "ERR no
    // such line" prints "qzline: lines.txt:3: no such line". A reply with neither prefix is
    // printed whole and still counts as refused.
    std::fprintf(err, "qzline: %s%s\n", where.c_str(), reply.rfind("ERR ", 0) == 0 ? reply.c_str() + 4 : reply.c_str());
    return Answer::Refused;
}

// The lambda drops any result; what counts is whether pv::line throws. The value stays text,
// because the verbs paste it into the protocol line as it stands.
const CLI::Validator kLine = check([](const std::string& v) { pv::line(v); });
const CLI::Validator kRingCount = check([](const std::string& v) { pv::ringCount(v); });

// The box reads a file given by its absolute path, from wherever it runs.
std::string absolute(const std::string& path) {
    // realpath resolves a relative path against qzline's own working directory and fails when the
    // file does not exist, so a missing file is reported while parsing, before the box is
    // contacted. Given nullptr it allocates the result with malloc, hence the free once the text
    // is copied.
    char* resolved = ::realpath(path.c_str(), nullptr);
    // This has to be a ValueError: that is the one type rewrite() catches and turns into a CLI11
    // message.
    if (!resolved) throw pv::ValueError("cannot find the file " + path);
    std::string out(resolved);
    std::free(resolved);
    return out;
}

// Relies on Verb::run for the exchange and only replaces show(), which gets the whole reply
// including its "OK".
class Status final : public Verb {
public:
    const char* name() const override { return "status"; }
    const char* summary() const override { return "show both lines"; }
    void declare(CLI::App& app) override {
        app.add_flag("--json", json_, "the box's state as it sends it, one JSON object");
    }
    std::string line() const override { return "state"; }

    std::string show(std::string_view reply) const override {
        // The reply is parsed for --json too, so a state that cannot be understood ends in the
        // error instead of being passed on. The exception leaves through Verb::run and is printed
        // by main.
        const auto state = qzbox::stateFrom(reply);
        if (!state) throw std::runtime_error("the box's state is not understood (protocol 2 is needed)");
        // substr(3) skips "OK " and leaves the JSON text exactly as the box wrote it, without a
        // round trip through the parser.
        return json_ ? std::string(reply.substr(3)) + "\n" : describeState(*state);
    }

private:
    bool json_ = false;
};

// Until interrupted: SIGINT and SIGTERM end a watch as asked for, exit 0.
std::atomic<bool> gStopWatching{false};

// Replaces run() because one request is answered by an open-ended stream of lines. The loop
// alternates between a short read and a look at gStopWatching, which the signal handler sets.
class Watch final : public Verb {
public:
    const char* name() const override { return "watch"; }
    const char* summary() const override { return "print every event of both lines as it happens, until interrupted"; }
    void declare(CLI::App& app) override { app.add_flag("--json", json_, "one JSON object per event"); }
    std::string line() const override { return "watch"; }

    int run(ControlClient& client, const std::string& sent, std::FILE* out, std::FILE* err) const override {
        std::string reply;
        if (ask(client, sent, reply, err) != Answer::Ok) return code(Exit::Refused);
        std::string error;
        // The flag outlives a run, so it is cleared before the handlers go in; one left set would
        // end the loop before its first read.
        gStopWatching = false;
        struct sigaction stop {};
        // sa_handler is a plain function pointer, so the lambda can capture nothing and has to
        // reach the flag at namespace scope. Setting a flag is about as much as a signal handler
        // may do; the printing and cleaning up stay in the loop.
        stop.sa_handler = [](int) { gStopWatching = true; };
        sigemptyset(&stop.sa_mask);
        // The previous actions are kept here and put back after the loop, so the handlers last no
        // longer than the watch.
        struct sigaction oldInt {
        }, oldTerm{};
        ::sigaction(SIGINT, &stop, &oldInt);
        ::sigaction(SIGTERM, &stop, &oldTerm);
        int status = code(Exit::Success);
        for (std::string event; !gStopWatching;) {
            // A short wait, so that a signal between the check and the wait
            // is seen soon.
            const auto got = client.readLine(event, 200, error);
            // Goes back to the loop condition, which is where a signal is noticed: on a quiet line
            // that takes about 200 ms at most.
            if (got == ControlClient::Read::Timeout) continue;
            // Losing the box is a failure, unlike an interrupt, so it replaces the Success that
            // status started with.
            if (got == ControlClient::Read::Failed) {
                std::fprintf(err, "qzline: the box closed\n");
                status = code(Exit::Refused);
                break;
            }
            const auto shown = json_ ? eventJson(event) : eventText(event);
            if (!shown) continue;  // nothing else comes on a watching connection unasked
            std::fprintf(out, "%s\n", shown->c_str());
            // Output to a pipe or file is normally buffered in blocks; without the flush a program
            // reading the events would get them late and in bunches.
            std::fflush(out);
        }
        ::sigaction(SIGINT, &oldInt, nullptr);
        ::sigaction(SIGTERM, &oldTerm, nullptr);
        return status;
    }

private:
    bool json_ = false;
};

// --wait and --timeout: after the box's OK, the verb polls the line's state
// until what it started has finished.
class Waiting : public Verb {
public:
    // Sends the request through Verb::run first, then polls with the derived class's finished()
    // and still(). A refused request returns at once, since nothing was started that could finish.
    int run(ControlClient& client, const std::string& sent, std::FILE* out, std::FILE* err) const override {
        const int status = Verb::run(client, sent, out, err);
        if (status != code(Exit::Success) || !wait_) return status;
        // stoi and stod can rely on their text here: line_ has passed kLine and timeout_ is either
        // the default "30" or has passed the check in declareWait.
        return waitForLine(
            client, std::stoi(line_), [this](const Json& l) { return finished(l); }, still(), std::stod(timeout_), err);
    }

protected:
    // Derived verbs call this from declare(). until completes the help sentence, so it has to read
    // on from "wait until".
    void declareWait(CLI::App& app, const char* until) {
        auto* wait = app.add_flag("--wait", wait_, std::string("after the box's OK, wait until ") + until);
        // needs(wait) makes --timeout without --wait a parse error, so a limit that would have no
        // effect is not silently accepted.
        app.add_option("--timeout", timeout_, "with --wait: give up after this long (exit 1)")
            ->type_name("SECONDS")
            ->check(check([](const std::string& v) {
                // strtod stops at the first character it cannot use, so "30s" leaves end on the
                // "s" and is refused. Empty text needs its own test, because there end already
                // points at the terminator. The range is written as a negated condition so that
                // "nan", for which both comparisons are false, is refused as well.
                char* end = nullptr;
                const double s = std::strtod(v.c_str(), &end);
                if (v.empty() || *end != '\0' || !(s > 0 && s <= 86400)) {
                    throw pv::ValueError("the timeout must be a number of seconds above 0, at most 86400");
                }
            }))
            ->capture_default_str()
            ->needs(wait);
    }
    // Gets the JSON of this one line, not the whole state, and is asked again at each poll until
    // it holds.
    virtual bool finished(const Json& line) const = 0;
    // What the line still does when the wait gives up: "was still dialling".
    virtual std::string still() const = 0;

    // Filled by the derived verb through addLine(); run() reads it here to know which line to
    // poll.
    std::string line_;

private:
    bool wait_ = false;
    std::string timeout_ = "30";
};

// Both conditions are needed. DTMF caller ID goes out before the first ring, so the ring can be
// inactive while the call is still in progress; the pending caller_id keeps the wait going through
// that time.
bool ringDone(const Json& l) {
    return !qzbox::isTrue(qzbox::field(l, "ring_active")) && qzbox::field(l, "far_end/caller_id").is_null();
}

// plug, unplug, offhook, onhook, quiet: a line and nothing else.
class LineOnly final : public Verb {
public:
    LineOnly(const char* name, const char* summary) : name_(name), summary_(summary) {}
    const char* name() const override { return name_; }
    const char* summary() const override { return summary_; }
    void declare(CLI::App& app) override { addLine(app, line_); }
    std::string line() const override { return std::string(name_) + " " + line_; }

private:
    const char* name_;
    const char* summary_;
    std::string line_;
};

// Sends one of three forms: "ring 1 stop", "ring 1 3", or with a cadence "ring 1 3 1000 4000". The
// options that belong to ringing exclude stop, so line() has no mixtures to sort out.
class Ring final : public Waiting {
public:
    const char* name() const override { return "ring"; }
    const char* summary() const override {
        return "ring the line (1 s on, 4 s off), or stop it ringing; refused off hook";
    }
    void declare(CLI::App& app) override {
        addLine(app, line_);
        auto* stop = app.add_option("stop", stop_, "stop ringing")->type_name("")->check(CLI::IsMember({"stop"}));
        app.add_option("-c,--count", count_, "ring cycles; 0: until answered")
            ->type_name("N")
            ->check(kRingCount)
            ->capture_default_str()
            ->excludes(stop);
        app.add_option("--cadence", cadence_, "ring on ON_MS (100-10000), then off OFF_MS (0-20000)")
            ->type_name("ON_MS/OFF_MS")
            ->check(check([](const std::string& v) { pv::ringCadence(v, "the cadence"); }))
            ->excludes(stop);
        declareWait(app, "the ringing has ended (answered, stopped or its count rung)");
    }
    std::string line() const override {
        // stop_ can hold nothing but "stop", thanks to IsMember, and is sent as the protocol's own
        // word.
        if (!stop_.empty()) return "ring " + line_ + " " + stop_;
        std::string out = "ring " + line_ + " " + count_;
        if (!cadence_.empty()) {
            // The cadence was checked while parsing and is parsed again here to split it:
            // "1000/4000" becomes " 1000 4000". Without --cadence both numbers are left out.
            const auto c = pv::ringCadence(cadence_, "the cadence");
            out += " " + std::to_string(c.onMs) + " " + std::to_string(c.offMs);
        }
        return out;
    }

private:
    bool finished(const Json& l) const override { return ringDone(l); }
    std::string still() const override { return "was still ringing"; }

    std::string stop_;
    std::string count_ = "0";
    std::string cadence_;
};

class Call final : public Waiting {
public:
    // CLI11 leaves a bound member alone when its option is not given, so now stays in time_ as the
    // default unless --time overwrites it.
    explicit Call(std::string now) : time_(std::move(now)) {}
    const char* name() const override { return "call"; }
    const char* summary() const override {
        return "ring with caller ID (FSK after the first ring, DTMF before it); refused off hook";
    }
    void declare(CLI::App& app) override {
        addLine(app, line_);
        app.add_option("-n,--number", number_, "1-20 digits, private or unavailable")
            ->required()
            ->type_name("N")
            ->check(check([](const std::string& v) { pv::callNumber(v); }));
        // Checked as Bell202 at this point because --standard may come later on the command line.
        // line() repeats the check with the standard that was finally chosen.
        app.add_option("--name", name_, "the caller's name, in UTF-8")
            ->type_name("NAME")
            ->check(check([](const std::string& v) { pv::callName(v, pv::Standard::Bell202); }));
        app.add_option("-t,--time", time_, "month, day, hour, minute; default: this machine's local time")
            ->type_name("MMDDHHMM")
            ->check(check([](const std::string& v) { pv::callTime(v); }));
        app.add_option("-s,--standard", standard_, "the caller ID's standard; profile: the line's profile's")
            ->type_name("bell202|v23|dtmf|profile")
            ->check(check([](const std::string& v) {
                // "profile" is let through before pv::standard sees it; the word goes to the box
                // as it is, which then takes the standard from the line's profile.
                if (v != "profile") pv::standard(v);
            }))
            ->capture_default_str();
        app.add_option("-c,--count", count_, "ring cycles; 0: until answered")
            ->type_name("N")
            ->check(kRingCount)
            ->capture_default_str();
        app.add_flag("--bad-checksum", badChecksum_, "send an FSK message that fails its checksum");
        declareWait(app, "the ringing has ended and the caller ID is sent");
    }
    std::string line() const override {
        // Whether a name may go depends on the standard.
        // With the profile's standard, the box refuses a name DTMF cannot carry.
        const auto standard = standard_ == "profile" ? pv::Standard::Bell202 : pv::standard(standard_);
        // Runs for an empty name too. For "profile" the name is measured as Bell202, and the box
        // has the last word once it knows the real standard.
        pv::callName(name_, standard);
        // With "profile", standard is Bell202 here, so --bad-checksum passes this test and the
        // decision is left to the box.
        if (badChecksum_ && standard == pv::Standard::Dtmf) {
            throw UsageError("--bad-checksum needs FSK caller ID (bell202 or v23); DTMF carries no checksum");
        }
        // The order of the words is the protocol's, with bad-checksum ahead of the line. For
        // example: "call bad-checksum 1 bell202 0 03141530 1234".
        std::string out = std::string("call ") + (badChecksum_ ? "bad-checksum " : "") + line_ + " " + standard_ + " " +
                          count_ + " " + time_ + " " + number_;
        // The name is optional and comes last, so leaving it out shifts no other word. It is
        // quoted because it may contain spaces.
        if (!name_.empty()) out += " " + pv::quote(name_);
        return out;
    }

private:
    bool finished(const Json& l) const override { return ringDone(l); }
    std::string still() const override { return "was still ringing or sending caller ID"; }

    bool badChecksum_ = false;
    std::string number_;
    std::string name_;
    std::string time_;
    std::string standard_ = "bell202";
    std::string count_ = "0";
};

class Dial final : public Waiting {
public:
    const char* name() const override { return "dial"; }
    const char* summary() const override {
        return "lift the handset and dial 0-9 * # A-D as DTMF, after any keys still waiting";
    }
    void declare(CLI::App& app) override {
        addLine(app, line_);
        // A transform, so keys_ ends up with what pv::dialKeys returns and line() can send it
        // without further work.
        app.add_option("KEYS", keys_, "1-64 of 0-9 * # A-D")
            ->required()
            ->type_name("")
            ->transform(rewrite([](const std::string& v) { return pv::dialKeys(v); }));
        // The box takes both lengths or neither; the options outlive no parse, so
        // whether either was given is kept here.
        const auto given = [this](const std::string&) { timed_ = true; };
        // each() runs for values given on the command line and not for the captured default, so
        // timed_ records that the user asked for a timing, even one equal to the default 80.
        app.add_option("--tone-ms", toneMs_, "tone length, 10-5000 ms")
            ->type_name("N")
            ->check(check([](const std::string& v) { pv::dialTiming(v, "the tone length"); }))
            ->capture_default_str()
            ->each(given);
        app.add_option("--pause-ms", pauseMs_, "pause length, 10-5000 ms")
            ->type_name("N")
            ->check(check([](const std::string& v) { pv::dialTiming(v, "the pause length"); }))
            ->capture_default_str()
            ->each(given);
        declareWait(app, "every key waiting has been dialled");
    }
    std::string line() const override {
        std::string out = "dial " + line_ + " " + keys_;
        if (timed_) out += " " + toneMs_ + " " + pauseMs_;
        return out;
    }

private:
    // Counts every key the line still has to dial, so keys waiting from an earlier dial prolong
    // this wait too.
    bool finished(const Json& l) const override { return qzbox::number(qzbox::field(l, "keys_to_dial")) == 0; }
    std::string still() const override { return "was still dialling"; }

    std::string keys_;
    std::string toneMs_ = "80";
    std::string pauseMs_ = "80";
    bool timed_ = false;
};

class Play final : public Waiting {
public:
    const char* name() const override { return "play"; }
    const char* summary() const override { return "far-end audio from any sound file libsndfile reads"; }
    void declare(CLI::App& app) override {
        addLine(app, line_);
        // The path is made absolute during parsing, so file_ already holds what the box can open
        // from its own working directory.
        app.add_option("FILE", file_, "the sound file")
            ->required()
            ->type_name("")
            ->transform(rewrite([](const std::string& v) { return absolute(v); }));
        declareWait(app, "the far end's audio has ended");
    }
    // Quoted because a path may contain spaces, which would otherwise split it into several words.
    std::string line() const override { return "play " + line_ + " " + pv::quote(file_); }

private:
    bool finished(const Json& l) const override { return qzbox::field(l, "far_end/file").is_null(); }
    std::string still() const override { return "was still playing the far end's audio"; }

    std::string file_;
};

class Tone final : public Waiting {
public:
    const char* name() const override { return "tone"; }
    const char* summary() const override { return "a far-end tone"; }
    void declare(CLI::App& app) override {
        addLine(app, line_);
        app.add_option("HZ", hz_, "frequency, 20-3800 Hz")
            ->required()
            ->type_name("")
            ->check(check([](const std::string& v) { pv::toneHz(v); }));
        app.add_option("-m,--ms", ms_, "length, 1-3600000 ms")
            ->type_name("N")
            ->check(check([](const std::string& v) { pv::toneMs(v); }))
            ->capture_default_str();
        app.add_option("-l,--dbm0", level_, "level, -90 to 3 dBm0")
            ->type_name("L")
            ->check(check([](const std::string& v) { pv::toneDbm0(v); }))
            ->capture_default_str();
        declareWait(app, "the tone has ended");
    }
    // Each value has passed its check and the defaults fill the rest, so all four words are always
    // present: "tone 1 440 1000 -10".
    std::string line() const override { return "tone " + line_ + " " + hz_ + " " + ms_ + " " + level_; }

private:
    bool finished(const Json& l) const override { return qzbox::field(l, "far_end/tone").is_null(); }
    std::string still() const override { return "still sounded its tone"; }

    std::string hz_;
    std::string ms_ = "1000";
    std::string level_ = "-10";
};

// Level and off end up in the same place in the protocol line, but are an option and a positional
// here. excludes() rules out both together, and line() rules out neither.
class Noise final : public Verb {
public:
    const char* name() const override { return "noise"; }
    const char* summary() const override { return "line noise at a level, or off"; }
    void declare(CLI::App& app) override {
        addLine(app, line_);
        auto* off = app.add_option("off", off_, "no line noise")->type_name("")->check(CLI::IsMember({"off"}));
        app.add_option("-l,--dbm0", level_, "level, -90 to 0 dBm0")
            ->type_name("L")
            ->check(check([](const std::string& v) {
                // The protocol's word "off" is the positional's here.
                if (v == "off") throw pv::ValueError("the level must be a number from -90 to 0");
                pv::noiseDbm0(v);
            }))
            ->excludes(off);
    }
    std::string line() const override {
        // CLI11 has no rule here that demands one of the two, so their joint absence is caught
        // after parsing.
        if (off_.empty() && level_.empty()) throw UsageError("noise needs --dbm0 L or off");
        return "noise " + line_ + " " + (off_.empty() ? level_ : off_);
    }

private:
    std::string line_;
    std::string off_;
    std::string level_;
};

// The line as a SIP gateway's analog port, listening on ADDRESS (UDP); or
// each line a settings file names.
class Attach final : public Verb {
public:
    const char* name() const override { return "attach"; }
    const char* summary() const override {
        return "make the line a SIP gateway's port: it answers calls on ADDRESS (127.0.0.1:5070, line 2: 5072) "
               "and calls out to PEER";
    }
    void declare(CLI::App& app) override {
        // Does not use addLine(), which would make LINE required; with --settings the lines come
        // from the file. line() checks that exactly one of the two is given.
        app.add_option("LINE", line_, "the line, 1 or 2 (not with --settings)")->type_name("1|2")->check(kLine);
        // Left without a check because the first word after LINE may be either address or peer, so
        // address_ can hold a sip: URI. parseWords in line() reads the words and decides.
        app.add_option("ADDRESS", address_,
                       "IP address and UDP port to listen on; or the peer, when it starts with sip:")
            ->type_name("IP:PORT");
        app.add_option("PEER", peer_,
                       "sip:USER@IP:PORT: where numbers dialled on the handset are called, and the only "
                       "address calls are taken from")
            ->type_name("SIP-URI");
        app.add_option("--cid", cid_, "the caller ID standard of calls in (default bell202)")
            ->type_name("bell202|v23|dtmf")
            ->check(CLI::IsMember({"bell202", "v23", "dtmf"}));
        // ringWord is called for its ValueError alone; the word it builds is dropped here and
        // built again in line().
        app.add_option("--ring", ring_, "how calls in ring: on ON_MS (100-10000), off OFF_MS (0-20000)")
            ->type_name("ON_MS/OFF_MS")
            ->check(check([](const std::string& v) { ringWord(v); }));
        app.add_option("--password-file", passwordFile_,
                       "register at the peer as its USER with the password on this file's first line "
                       "(readable by its owner only)")
            ->type_name("FILE")
            ->transform(rewrite([](const std::string& v) { return absolute(v); }));
        app.add_option("--profile", profile_, "the line profile it takes (its ring and caller ID unless given)")
            ->type_name("cn|us|uk|de|nl")
            ->check(check([](const std::string& v) { pv::lineProfile(v); }));
        app.add_option("--proxy", proxy_, "every request out goes through this outbound proxy first")
            ->type_name("sip:HOST[:PORT][;transport=udp|tcp|tls]");
        app.add_option("--auth-user", authUser_, "the name the password goes with, when not the peer's USER")
            ->type_name("NAME");
        app.add_option("--tls-cert", tlsCertificate_, "PEM certificate (chain) to listen on TLS with (port + 1)")
            ->type_name("FILE")
            ->transform(rewrite([](const std::string& v) { return absolute(v); }));
        app.add_option("--tls-key", tlsKey_, "PEM private key of --tls-cert")
            ->type_name("FILE")
            ->transform(rewrite([](const std::string& v) { return absolute(v); }));
        app.add_option("--tls-ca", tlsCa_, "PEM CAs trusted for TLS calls out (default: the system's)")
            ->type_name("FILE")
            ->transform(rewrite([](const std::string& v) { return absolute(v); }));
        app.add_option("--srtp", srtp_, "SRTP for calls (default off)")
            ->type_name("off|offer|require")
            ->check(CLI::IsMember({"off", "offer", "require"}));
        app.add_option("--settings", settings_,
                       "attach every line a file names, one line of it each: LINE [ADDRESS] [PEER] "
                       "[cid=STANDARD] [ring=ON_MS/OFF_MS] [profile=NAME] [proxy=URI] [auth-user=NAME] "
                       "[srtp=MODE] [password-file=FILE] [tls-cert=FILE] [tls-key=FILE] [tls-ca=FILE] (files "
                       "from the settings file's folder); # starts a comment")
            ->type_name("FILE");
    }
    std::string line() const override {
        // The two sides are equal when both are empty or both are set, and either case is wrong:
        // exactly one of LINE and --settings has to be given.
        if (settings_.empty() == line_.empty()) throw UsageError("attach needs LINE, or --settings FILE alone");
        if (!settings_.empty()) {
            // A setting given beside the file would have no effect, so it is refused instead of
            // ignored. The empty result means there is no single line to send; run() makes one
            // request per row.
            for (const std::string* v : {&address_, &peer_, &cid_, &ring_, &passwordFile_, &profile_, &proxy_,
                                         &authUser_, &tlsCertificate_, &tlsKey_, &tlsCa_, &srtp_}) {
                if (!v->empty()) throw UsageError("--settings takes every setting from its file");
            }
            return {};
        }
        // Collects just the settings that were given: positionals first, then name=value words, so
        // that the same list can be checked by parseWords and then sent.
        std::vector<std::string> words;
        for (const std::string* v : {&address_, &peer_}) {
            if (!v->empty()) words.push_back(*v);
        }
        if (!cid_.empty()) words.push_back("cid=" + cid_);
        if (!ring_.empty()) words.push_back(ringWord(ring_));
        const std::pair<const char*, const std::string*> named[] = {{"password-file=", &passwordFile_},
                                                                    {"profile=", &profile_},
                                                                    {"proxy=", &proxy_},
                                                                    {"auth-user=", &authUser_},
                                                                    {"tls-cert=", &tlsCertificate_},
                                                                    {"tls-key=", &tlsKey_},
                                                                    {"tls-ca=", &tlsCa_},
                                                                    {"srtp=", &srtp_}};
        for (const auto& [prefix, value] : named) {
            if (!value->empty()) words.push_back(prefix + *value);
        }
        // The box's own reading: what it would refuse is refused here
        // (a control character first, as for every verb).
        for (const std::string& w : words) {
            for (const char c : w) {
                // The cast matters where char is signed: the bytes of UTF-8 text would be
                // negative, hence below 0x20, and be taken for control characters. A tab is let
                // through.
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
                    throw UsageError("an argument holds a control character");
                }
            }
        }
        (void)qzbox::attach::parseWords(words);
        // Quoting comes after the check, since parseWords expects the bare words. Each word is
        // quoted on its own, so a path with spaces remains one word.
        std::string l = "attach " + line_;
        for (const std::string& w : words) l += " " + pv::quote(w);
        return l;
    }
    // With LINE this is the ordinary single exchange. With --settings, sent is empty and ignored,
    // and the file's rows are checked and sent one after another over the same connection.
    int run(ControlClient& client, const std::string& sent, std::FILE* out, std::FILE* err) const override {
        if (settings_.empty()) return Verb::run(client, sent, out, err);
        std::string text, why;
        if (!readSettings(settings_, text, why)) {
            std::fprintf(err, "qzline: %s: %s\n", settings_.c_str(), why.c_str());
            return code(Exit::Usage);
        }
        std::vector<SettingsRow> rows;
        try {
            // The whole file is turned into rows before the first request goes out, so a
            // UsageError here means that no line has been attached yet.
            rows = attachRequests(settings_, text);
        } catch (const UsageError& e) {
            std::fprintf(err, "qzline: %s\n", e.what());
            return code(Exit::Usage);
        }
        int status = code(Exit::Success);
        // Rows stand on their own: a refused one is reported and sets the exit status, and the
        // rows after it are still tried.
        for (const auto& row : rows) {
            // Refused as the box would refuse it, without asking it.
            try {
                (void)pv::line(row.line);
                (void)qzbox::attach::parseWords(row.settings);
            } catch (const pv::ValueError& e) {
                std::fprintf(err, "qzline: %s:%zu: %s\n", settings_.c_str(), row.number, e.what());
                status = code(Exit::Refused);
                continue;
            }
            std::string reply;
            // The last argument puts file and row number before the box's sentence, in the same
            // form as the local refusal above: "lines.txt:3: ".
            const Answer a = ask(client, row.request, reply, err, settings_ + ":" + std::to_string(row.number) + ": ");
            // Once the box cannot be asked, the remaining rows would fail the same way, so the run
            // ends here.
            if (a == Answer::Lost) return code(Exit::Refused);
            if (a == Answer::Refused) status = code(Exit::Refused);
        }
        return status;
    }

private:
    // Serves as the check for --ring and as the builder of its word: "1000/4000" gives
    // "ring=1000/4000", written from the parsed numbers.
    static std::string ringWord(const std::string& v) {
        const auto c = pv::ringCadence(v, "the ring");
        return "ring=" + std::to_string(c.onMs) + "/" + std::to_string(c.offMs);
    }

    std::string line_;
    std::string address_;
    std::string peer_;
    std::string cid_;
    std::string ring_;
    std::string passwordFile_;
    std::string profile_;
    std::string proxy_;
    std::string authUser_;
    std::string tlsCertificate_;
    std::string tlsKey_;
    std::string tlsCa_;
    std::string srtp_;
    std::string settings_;
};

// Has no protocol line of its own: line() is empty and run() hands the connection to Demo, whose
// result becomes the exit status.
class DemoVerb final : public Verb {
public:
    const char* name() const override { return "demo"; }
    const char* summary() const override { return "a narrated call on both lines (about two minutes)"; }
    void declare(CLI::App& app) override {
        app.add_flag("--step", step_,
                     "wait at each press asked for until the box shows it done, or for Enter on the terminal");
    }
    std::string line() const override { return {}; }
    int run(ControlClient& client, const std::string&, std::FILE* out, std::FILE*) const override {
        DemoOptions options;
        options.step = step_;
        // Enter can be waited for when --step is given and standard input is a terminal. Otherwise
        // -1 stands for no input, so a pipe or file on standard input is not read as key presses.
        options.input = step_ && ::isatty(STDIN_FILENO) ? STDIN_FILENO : -1;
        options.out = out;
        return Demo(client, options).run();
    }

private:
    bool step_ = false;
};

}  // namespace

// The default exchange: one request, one reply. ask() has already printed what went wrong, so a
// failure just becomes the exit status.
int Verb::run(ControlClient& client, const std::string& sent, std::FILE* out, std::FILE* err) const {
    std::string reply;
    if (ask(client, sent, reply, err) != Answer::Ok) return code(Exit::Refused);
    std::fputs(show(reply).c_str(), out);
    return code(Exit::Success);
}

// A verb that does not override this prints nothing on success; the exit status alone tells.
std::string Verb::show(std::string_view) const { return {}; }

// Returns the option so that a caller can chain more onto it. into must outlive the parse, since
// CLI11 writes to it then.
CLI::Option* addLine(CLI::App& app, std::string& into) {
    return app.add_option("LINE", into, "the line, 1 or 2")->required()->type_name("1|2")->check(kLine);
}

// CLI11 binds options to the verbs' members, so a verb must keep its address from declare() on.
// Holding them by unique_ptr ensures that even when the vector grows or is moved.
std::vector<std::unique_ptr<Verb>> allVerbs(const std::string& now) {
    std::vector<std::unique_ptr<Verb>> verbs;
    verbs.push_back(std::make_unique<Status>());
    verbs.push_back(std::make_unique<Watch>());
    verbs.push_back(std::make_unique<LineOnly>("plug", "plug the line in"));
    verbs.push_back(std::make_unique<LineOnly>("unplug", "pull the line out: no audio, no ring"));
    verbs.push_back(std::make_unique<LineOnly>("offhook", "lift the handset"));
    verbs.push_back(std::make_unique<LineOnly>("onhook", "hang up the handset; drops keys still to dial"));
    verbs.push_back(
        std::make_unique<LineOnly>("quiet", "silence everything the far end sends: audio, tone, caller ID to come"));
    verbs.push_back(std::make_unique<LineOnly>("hangup", "the far end hangs up: busy tone while off hook"));
    verbs.push_back(std::make_unique<Ring>());
    verbs.push_back(std::make_unique<Call>(now));
    verbs.push_back(std::make_unique<Dial>());
    verbs.push_back(std::make_unique<Play>());
    verbs.push_back(std::make_unique<Tone>());
    verbs.push_back(std::make_unique<Noise>());
    // Appends its verbs at the end of the vector, so the place of this call decides where they
    // stand in --help.
    addSignalVerbs(verbs);
    verbs.push_back(std::make_unique<Attach>());
    verbs.push_back(std::make_unique<LineOnly>("detach", "hang up the line's SIP call and stop taking calls"));
    verbs.push_back(std::make_unique<DemoVerb>());
    return verbs;
}

}  // namespace qzline
