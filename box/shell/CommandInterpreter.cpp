// SPDX-License-Identifier: Apache-2.0
#include "CommandInterpreter.h"

#include "AttachWords.h"
#include "CoreStateText.h"

#include "BoxCore.h"
#include "LineProfile.h"
#include "LineTaps.h"
#include "Media.h"
#include "ProtocolValues.h"
#include "SipGateway.h"
#include "SipStateText.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace qzbox {
namespace {

using protocol::ValueError;
using protocol::Words;

// Turns one command line into one reply line. run checks the text, looks its first word up in a
// table and calls that handler with the words left; the handler parses them, takes the core's lock
// to act, and throws to refuse, which run turns into an ERR reply. Calls that fetch the SIP side,
// attach or detach a line, open a sound file or work the taps are made without that lock. A
// connection's place in the event and level streams is kept in its session: watch and levels set
// it, and eventsFor moves it on.
struct Failure {
    std::string sentence;
};

// Decodes each character instead of checking only its shape, because a well-shaped sequence can
// still stand for a value that UTF-8 forbids. Empty text is valid.
bool isValidUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, cp = c & 0x07;
        } else {
            return false;
        }
        // A character cut off by the end of the text is refused here, before the loop below could
        // read past it.
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // The smallest value that needs this many bytes. C0 AF has the shape of a two-byte
        // character but decodes to 0x2F, below 0x80, so it is refused as overlong; surrogates and
        // values above 0x10FFFF are refused too.
        const std::uint32_t minimum = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

std::string offHookSentence(int line) { return "line " + std::to_string(line + 1) + " is off hook: hang it up first"; }

// attach's words as the SIP side takes them: what is not given comes from
// the profile named, else the line's own.
sip::LineSettings lineSettings(const attach::Settings& given) {
    sip::LineSettings settings;
    settings.address = given.address;
    settings.peer = given.peer;
    settings.passwordFile = given.passwordFile;
    settings.profile = given.profile;
    settings.proxy = given.proxy;
    settings.authUser = given.authUser;
    settings.tlsCertificate = given.tlsCertificate;
    settings.tlsKey = given.tlsKey;
    settings.tlsCa = given.tlsCa;
    // The cast carries over only the number, so the two Srtp enums must agree value by value.
    // Without an srtp= word the setting is Off.
    settings.srtp = static_cast<sip::LineSettings::Srtp>(given.srtp.value_or(attach::Srtp::Off));
    const LineProfile* profile = given.profile.empty() ? nullptr : findLineProfile(given.profile);
    // A cid= word wins over the named profile's standard, and Bell 202 is used when there is
    // neither.
    settings.callerId = given.callerId ? *given.callerId : profile ? profile->cid : CidStandard::Bell202;
    // ringOffMs is read without a check once ringOnMs is present, so the two must be set together.
    // With neither ring times nor a profile, cadence keeps the value LineSettings starts with.
    if (given.ringOnMs) {
        settings.cadence = Cadence{*given.ringOnMs, *given.ringOffMs};
    } else if (profile) {
        settings.cadence = profile->ring;
    }
    return settings;
}

}  // namespace

// Lives only as long as one call of run: words refers to run's local parser, and whatever a
// handler takes from it is gone for later reads. verb lets one handler serve several commands, and
// session is null in-process.
struct CommandInterpreter::Request {
    std::string_view verb;
    Words& words;
    ClientSession* session;
};

namespace {

// handler is a member pointer that run calls on itself. Several names may share one handler, which
// then tells them apart by Request::verb.
struct Verb {
    std::string_view name;
    std::string (CommandInterpreter::*handler)(CommandInterpreter::Request&);
};

}  // namespace

// Every command, in the order the unknown command's sentence names them.
const auto& CommandInterpreter::verbs() {
    static const std::array<Verb, 26> table{{
        {"version", &CommandInterpreter::version},   {"status", &CommandInterpreter::status},
        {"state", &CommandInterpreter::state},       {"watch", &CommandInterpreter::watch},
        {"unwatch", &CommandInterpreter::watch},     {"levels", &CommandInterpreter::levels},
        {"unlevels", &CommandInterpreter::levels},   {"states", &CommandInterpreter::states},
        {"unstates", &CommandInterpreter::states},   {"plug", &CommandInterpreter::lineSwitch},
        {"unplug", &CommandInterpreter::lineSwitch}, {"offhook", &CommandInterpreter::lineSwitch},
        {"onhook", &CommandInterpreter::lineSwitch}, {"quiet", &CommandInterpreter::lineSwitch},
        {"hangup", &CommandInterpreter::lineSwitch}, {"ring", &CommandInterpreter::ring},
        {"call", &CommandInterpreter::call},         {"dial", &CommandInterpreter::dial},
        {"play", &CommandInterpreter::play},         {"tone", &CommandInterpreter::tone},
        {"noise", &CommandInterpreter::noise},       {"profile", &CommandInterpreter::profile},
        {"loss", &CommandInterpreter::loss},         {"tap", &CommandInterpreter::tap},
        {"attach", &CommandInterpreter::attach},     {"detach", &CommandInterpreter::attach},
    }};
    return table;
}

std::vector<std::string_view> CommandInterpreter::commandNames() {
    std::vector<std::string_view> names;
    for (const Verb& v : verbs()) names.push_back(v.name);
    return names;
}

void CommandInterpreter::setAnalysis(bool on) {
    std::lock_guard lock(mutex_);
    core_.setAnalysis(on);
}

std::string CommandInterpreter::eventsFor(ClientSession& session) {
    std::vector<LineEvent> events;
    std::vector<BoxCore::LineAnalysis> frames;
    std::uint64_t lost = 0;
    {
        std::lock_guard lock(mutex_);
        if (session.watching) session.cursor = core_.readEvents(session.cursor, events, &lost);
        if (session.levels) session.levelCursor = core_.readAnalysis(session.levelCursor, frames);
    }
    std::string out;
    appendLevelLines(out, frames);
    appendEventLines(out, events, lost);
    if (session.states) {
        // Spaced on the real clock, not the box's: a box on a virtual clock
        // still says what a command changed.
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count();
        if (session.stateSentMs < 0 || ms - session.stateSentMs >= kStateSpacingMs) {
            std::string now;
            std::string lines = linesJson(now);
            if (lines != session.stateSent) {
                out += "STATE " + stateJson(now, lines) + "\n";
                session.stateSent = std::move(lines);
                session.stateSentMs = ms;
            }
        }
    }
    return out;
}

std::string CommandInterpreter::run(std::string_view line, ClientSession* session) {
    try {
        if (!isValidUtf8(line)) throw Failure{"the command is not valid UTF-8"};
        for (const char ch : line) {
            // Bytes of multi-byte characters are 0x80 and above, so this test cannot hit one;
            // without the cast they would be negative where char is signed, and be refused.
            if (static_cast<unsigned char>(ch) < 0x20 && ch != '\t') {
                throw Failure{"the command holds a control character"};
            }
        }
        Words w(line);
        const auto verb = w.next();
        if (!verb) throw Failure{"empty command"};
        for (const Verb& v : verbs()) {
            if (v.name != *verb) continue;
            // The verb is taken from the static table and not from the word typed, so the view
            // does not depend on a temporary.
            Request request{v.name, w, session};
            return (this->*v.handler)(request);
        }
        std::string sentence = "unknown command; the commands are ";
        const auto names = commandNames();
        for (std::size_t i = 0; i < names.size(); ++i) {
            // Joins the names as in "a, b and c": nothing before the first, " and " before the
            // last, a comma before the others.
            sentence += i == 0 ? "" : i + 1 == names.size() ? " and " : ", ";
            sentence += names[i];
        }
        throw Failure{sentence};
    } catch (const Failure& f) {
        return "ERR " + f.sentence;
    } catch (const ValueError& e) {
        return std::string("ERR ") + e.what();
    } catch (const std::exception&) {
        // Other standard exceptions get one fixed sentence, so their own text does not reach the
        // client.
        return "ERR the box could not carry out the command";
    }
}

std::string CommandInterpreter::version(Request& r) {
    r.words.end();
    return "OK " + std::to_string(kProtocolVersion);
}

std::string CommandInterpreter::status(Request& r) {
    r.words.end();
    // Asks with false, so that looking at the status does not create the SIP side, and asks before
    // locking, because sip_ must not be called with the core's lock held.
    sip::Gateway* gateway = sip_ ? sip_(false) : nullptr;
    // One lock covers both lines, so the core's part of the reply describes a single moment.
    std::lock_guard lock(mutex_);
    return "OK " + lineStatusWords(core_, 0) + (gateway ? sipStatusWords(gateway->view(0)) : "") + "; " +
           lineStatusWords(core_, 1) + (gateway ? sipStatusWords(gateway->view(1)) : "");
}

std::string CommandInterpreter::state(Request& r) {
    r.words.end();
    std::string now;
    const std::string lines = linesJson(now);
    return "OK " + stateJson(now, lines);
}

std::string CommandInterpreter::linesJson(std::string& nowMs) {
    sip::Gateway* gateway = sip_ ? sip_(false) : nullptr;
    // Once a line was attached, each line tells its SIP side, before its closing brace;
    // a box that never was keeps the state it always had.
    const auto withSip = [gateway](std::string j, int n) {
        if (gateway) j.insert(j.size() - 1, ",\"sip\":" + sipStateJson(gateway->view(n)));
        return j;
    };
    std::lock_guard lock(mutex_);
    nowMs = millis(core_.now());
    return "[" + withSip(lineStateJson(core_, 0), 0) + "," + withSip(lineStateJson(core_, 1), 1) + "]";
}

std::string CommandInterpreter::stateJson(const std::string& nowMs, const std::string& lines) {
    return "{\"protocol\":" + std::to_string(kProtocolVersion) + ",\"now_ms\":" + nowMs + ",\"lines\":" + lines + "}";
}

std::string CommandInterpreter::watch(Request& r) {
    r.words.end();
    if (r.session == nullptr) throw Failure{"events are sent over the socket only"};
    if (r.verb == "unwatch") {
        r.session->watching = false;
        return "OK";
    }
    // A repeated watch leaves the cursor alone, so events not yet sent to this connection are not
    // skipped.
    if (!r.session->watching) {
        std::lock_guard lock(mutex_);
        std::vector<LineEvent> none;
        // Only the returned cursor is wanted: what is read goes into none and is dropped, so
        // watching starts from now and not from older events.
        r.session->cursor = core_.readEvents(UINT64_MAX, none);
        r.session->watching = true;
    }
    return "OK watching";
}

std::string CommandInterpreter::states(Request& r) {
    r.words.end();
    if (r.session == nullptr) throw Failure{"the state is pushed over the socket only"};
    r.session->states = r.verb == "states";
    // The next push, right after this reply, carries the state as it is.
    r.session->stateSent.clear();
    r.session->stateSentMs = -1;
    return "OK";
}

std::string CommandInterpreter::levels(Request& r) {
    r.words.end();
    if (r.session == nullptr) throw Failure{"levels are sent over the socket only"};
    // unlevels clears only this session's flag. Measuring is not switched off here, since another
    // session may still want it.
    r.session->levels = r.verb == "levels";
    if (r.session->levels) {
        std::lock_guard lock(mutex_);
        core_.setAnalysis(true);  // at once: the control thread notices on its next round
        std::vector<BoxCore::LineAnalysis> none;
        // As in watch, the read is only for its cursor; here a repeated levels takes a fresh one
        // each time.
        r.session->levelCursor = core_.readAnalysis(UINT64_MAX, none);
    }
    return "OK";
}

// plug, unplug, offhook, onhook, quiet, hangup: LINE and nothing else.
std::string CommandInterpreter::lineSwitch(Request& r) {
    const int n = protocol::line(r.words.need("LINE"));
    // Leftover words are refused before the lock is taken, so a command with a word too many
    // changes nothing.
    r.words.end();
    std::lock_guard lock(mutex_);
    if (r.verb == "plug" || r.verb == "unplug") {
        core_.setPlugged(n, r.verb == "plug");
    } else if (r.verb == "quiet") {
        core_.quietFarEnd(n);
    } else if (r.verb == "hangup") {
        core_.farEndHangUp(n);
    } else {
        // Only offhook and onhook get this far. Another verb given to this handler needs its own
        // branch above, or it would act as onhook.
        core_.setOffHook(n, r.verb == "offhook");
    }
    return "OK";
}

// Serves attach and detach. The gateway does its work without the core's lock, which is taken
// afterwards only to set the profile.
std::string CommandInterpreter::attach(Request& r) {
    const int n = protocol::line(r.words.need("LINE"));
    const bool attaching = r.verb == "attach";
    sip::LineSettings settings;
    if (attaching) {
        std::vector<std::string> words;
        while (const auto a = r.words.next()) words.push_back(*a);
        settings = lineSettings(attach::parseWords(words));
    }
    // attach has read every word by now, so this matters for detach, which takes nothing after
    // LINE.
    r.words.end();
    // Only attach may create the SIP side. For detach, a null gateway means that no line was ever
    // attached, hence the different sentences below.
    sip::Gateway* gateway = sip_ ? sip_(attaching) : nullptr;
    if (gateway == nullptr) {
        if (!attaching) throw Failure{"line " + std::to_string(n + 1) + " is not attached"};
        throw Failure{"this box has no SIP side"};
    }
    const auto done = attaching ? gateway->attach(n, settings) : gateway->detach(n);
    if (!done.error.empty()) throw Failure{done.error};
    // Comes after the gateway has accepted, so a refused attach leaves the line's profile as it
    // was. For detach the settings are still empty and this is skipped.
    if (!settings.profile.empty()) {
        std::lock_guard lock(mutex_);
        (void)core_.setProfile(n, settings.profile);
    }
    // Begun, and finishing on the SIP side's own time: the state tells.
    return done.pending ? "OK pending" : "OK";
}

std::string CommandInterpreter::ring(Request& r) {
    Words& w = r.words;
    const int n = protocol::line(w.need("LINE"));
    const auto count = w.next();
    if (count && *count == "stop") {
        w.end();
        std::lock_guard lock(mutex_);
        core_.stopRing(n);
        return "OK";
    }
    // Without COUNT the line rings until answered, which is what 0 stands for.
    const int rings = count ? protocol::ringCount(*count) : 0;
    std::optional<Cadence> cadence;  // none: the line's profile's
    // ON_MS makes OFF_MS compulsory: "ring 1 3 2000 4000" rings three times with its own cadence,
    // while "ring 1 3" uses the profile's.
    if (const auto on = w.next()) {
        cadence = Cadence{protocol::cadenceOnMs(*on), protocol::cadenceOffMs(w.need("OFF_MS"))};
    }
    w.end();
    std::lock_guard lock(mutex_);
    if (!core_.ring(n, rings, cadence.value_or(core_.lineProfile(n).ring))) throw Failure{offHookSentence(n)};
    return "OK";
}

std::string CommandInterpreter::call(Request& r) {
    Words& w = r.words;
    std::string first = w.need("LINE");
    // bad-checksum is an optional word before LINE, so when it is found the next word is read as
    // the line.
    const bool corrupt = first == "bad-checksum";
    if (corrupt) first = w.need("LINE");
    const int n = protocol::line(first);
    const std::string standardWord = w.need("STANDARD");
    CidStandard cid{};
    if (standardWord == "profile") {
        // The standard must be settled before NAME is parsed, since callName judges the name by
        // it. The lock is held just for this lookup and not during the parsing that follows.
        std::lock_guard lock(mutex_);
        cid = core_.lineProfile(n).cid;
    } else {
        cid = protocol::standard(standardWord);
    }
    const int rings = protocol::ringCount(w.need("COUNT"));
    CallerId id;
    id.time = protocol::callTime(w.need("TIME"));
    id.number = protocol::callNumber(w.need("NUMBER"));
    id.name = protocol::callName(w.last(), cid);
    // Can be checked only once cid is known, because the word profile may also stand for DTMF.
    if (corrupt && cid == CidStandard::Dtmf) throw Failure{"DTMF caller ID has no checksum"};
    std::lock_guard lock(mutex_);
    // The ring cadence is the line profile's even when the command names another caller ID
    // standard.
    if (!core_.call(n, id, cid, rings, core_.lineProfile(n).ring, corrupt)) throw Failure{offHookSentence(n)};
    return "OK";
}

std::string CommandInterpreter::dial(Request& r) {
    Words& w = r.words;
    const int n = protocol::line(w.need("LINE"));
    const std::string keys = protocol::dialKeys(w.need("KEYS"));
    int toneMs = 80;
    int pauseMs = 80;
    // The two times come together or not at all: a tone length without PAUSE_MS is refused, and
    // without both each is 80 ms.
    if (const auto t = w.next()) {
        toneMs = protocol::dialTiming(*t, "the tone length");
        pauseMs = protocol::dialTiming(w.need("PAUSE_MS"), "the pause length");
    }
    w.end();
    std::lock_guard lock(mutex_);
    if (!core_.dial(n, keys, toneMs, pauseMs)) {
        // The count is read under the same lock as the refusal, so the sentence fits it: with 250
        // keys waiting, 10 more would make 260, over the limit of 256.
        throw Failure{"line " + std::to_string(n + 1) + " has " + std::to_string(core_.pendingKeys(n)) +
                      " keys still to dial; at most " + std::to_string(BoxCore::kMaxPendingKeys) + " may wait"};
    }
    return "OK";
}

std::string CommandInterpreter::tone(Request& r) {
    Words& w = r.words;
    const int n = protocol::line(w.need("LINE"));
    const std::string first = w.need("HZ");
    // "off" is tested by name because None is also the answer for a word that names no network
    // tone, such as "440".
    if (first == "off" || networkToneFrom(first) != NetworkTone::None) {
        // tone LINE dial|ringback|busy|congestion|off: the network's, by the line's profile
        const NetworkTone which = networkToneFrom(protocol::networkTone(first));
        w.end();
        std::lock_guard lock(mutex_);
        core_.playNetworkTone(n, which);
        return "OK";
    }
    // A word that is neither off nor a network tone is taken as a frequency, so a misspelt tone
    // name is refused as a bad HZ.
    const double hz = protocol::toneHz(first);
    const int ms = protocol::toneMs(w.need("MS"));
    const double level = protocol::toneDbm0(w.need("DBM0"));
    w.end();
    std::lock_guard lock(mutex_);
    core_.tone(n, hz, ms, level);
    return "OK";
}

std::string CommandInterpreter::profile(Request& r) {
    const int n = protocol::line(r.words.need("LINE"));
    const auto name = r.words.next();
    r.words.end();
    std::lock_guard lock(mutex_);
    // Without a name the command only asks, and the line's profile stays as it is.
    if (!name) return "OK " + std::string(core_.lineProfile(n).name);
    if (!core_.setProfile(n, protocol::lineProfile(*name))) throw Failure{"no such profile"};
    return "OK";
}

std::string CommandInterpreter::loss(Request& r) {
    const int n = protocol::line(r.words.need("LINE"));
    const double db = protocol::lossDb(r.words.need("DB"));
    r.words.end();
    std::lock_guard lock(mutex_);
    core_.setLoss(n, db);
    return "OK";
}

std::string CommandInterpreter::noise(Request& r) {
    const int n = protocol::line(r.words.need("LINE"));
    // off has no branch of its own here: noiseDbm0 has to turn that word into a level too.
    const double level = protocol::noiseDbm0(r.words.need("DBM0"));
    r.words.end();
    std::lock_guard lock(mutex_);
    core_.setNoise(n, level);
    return "OK";
}

std::string CommandInterpreter::play(Request& r) {
    const int n = protocol::line(r.words.need("LINE"));
    const std::string path = protocol::absolutePath(r.words.last());
    // Opened and its first block decoded before the core is held.
    auto source = media::openFarEndAudio(path);
    // Refused before the core is touched, so a bad file leaves the far end playing what it had.
    if (!source) throw Failure{"the file cannot be opened or decoded"};
    std::lock_guard lock(mutex_);
    core_.setFarEnd(n, std::move(source), path);
    return "OK";
}

std::string CommandInterpreter::tap(Request& r) {
    const int n = protocol::line(r.words.need("LINE"));
    const std::string target = r.words.last();
    if (taps_ == nullptr) throw Failure{"this box takes no taps"};
    // taps_ is called without the core's lock, as it must be. An empty string means success, and a
    // bad path is refused before start is called.
    const std::string error = target == "off" ? taps_->stop(n) : taps_->start(n, protocol::absolutePath(target));
    if (!error.empty()) throw Failure{error};
    return "OK";
}

}  // namespace qzbox
