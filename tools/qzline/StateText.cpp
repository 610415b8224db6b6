// SPDX-License-Identifier: Apache-2.0
#include "StateText.h"

#include "BoxEvent.h"
#include "ControlClient.h"
#include "ExitCodes.h"
#include "JsonText.h"

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace qzline {
namespace {

using qzbox::field;
using qzbox::isTrue;
using qzbox::number;
using qzbox::text;

// Puts the box's state and events into words or JSON, and waits for a line to reach a wanted
// state. describeState() writes a summary for each line and lets lineDetails() add the indented
// rest, which ends with sipDetails(). eventText() and eventJson() parse the same event line, one
// for people and one for programs, and return nothing when it cannot be used. waitForLine() stands
// apart: it fetches the state again and again and returns an exit status.
std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// path may go down several levels with slashes, as in "ring_ms/0" for the first item of an array.
std::string numAt(const Json& from, std::string_view path) { return num(number(field(from, path))); }

// Always three decimals, so no millisecond is lost: 12345 gives "12.345 s".
std::string seconds(double ms) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f s", ms / 1000.0);
    return buf;
}

// An attached line's SIP side, in the words of its state; nothing when not attached.
std::string sipDetails(const Json& sip) {
    if (sip.is_null()) return {};
    std::string out = "  sip: on " + text(field(sip, "address"));
    if (const Json& transport = field(sip, "transport"); transport.is_string()) {
        out += ", calls out over " + text(transport);
    }
    out += ", call " + text(field(sip, "call"));
    if (!field(sip, "peer").is_null()) out += "; peer " + text(field(sip, "peer"));
    if (!field(sip, "calls_go_to").is_null()) out += ", calls go to " + text(field(sip, "calls_go_to"));
    // Testing for a boolean first keeps three cases apart: true, false, and not known, for which
    // nothing is written.
    if (const Json& answers = field(sip, "peer_answers"); answers.is_boolean()) {
        out += isTrue(answers) ? ", peer answers" : ", peer-silent";
    }
    if (const Json& registered = field(sip, "registered"); registered.is_boolean()) {
        out += isTrue(registered) ? ", registered" : ", not registered";
        // The address is nested in the registration test, so it is never shown without saying
        // whether the line is registered.
        if (const Json& aor = field(sip, "address_of_record"); aor.is_string()) out += " as " + text(aor);
    }
    if (!field(sip, "peer_problem").is_null()) out += " (" + text(field(sip, "peer_problem")) + ")";
    // The registrar's own status and reason, when the peer's problem is another.
    if (const Json& why = field(sip, "register_problem");
        why.is_string() && (field(sip, "peer_problem").is_null() || text(why) != text(field(sip, "peer_problem")))) {
        out += " (" + text(why) + ")";
    }
    out += "; caller ID " + text(field(sip, "caller_id")) + ", ring " + numAt(sip, "ring_ms/0") + "/" +
           numAt(sip, "ring_ms/1") + " ms\n";
    return out;
}

std::string lineDetails(const Json& l) {
    std::string out;
    const Json& far = field(l, "far_end");
    std::string source;
    // Joins what the far end carries with "; " and needs no count of the parts: a file and a loss
    // of 6 give "file a.wav; loss 6 dB".
    const auto add = [&source](const std::string& part) { source += (source.empty() ? "" : "; ") + part; };
    if (!field(far, "file").is_null()) add("file " + text(field(far, "file")));
    if (const Json& t = field(far, "tone"); !t.is_null()) {
        add("tone " + numAt(t, "hz") + " Hz at " + numAt(t, "dbm0") + " dBm0, " + numAt(t, "ms_left") + " ms left");
    }
    if (isTrue(field(far, "busy"))) add("busy tone (hung up)");
    if (!field(far, "noise_dbm0").is_null()) add("noise at " + numAt(far, "noise_dbm0") + " dBm0");
    if (!field(far, "caller_id").is_null()) add("caller ID " + text(field(far, "caller_id")));
    if (!field(far, "network_tone").is_null()) add("the network's " + text(field(far, "network_tone")) + " tone");
    // A loss of 0 changes nothing and is left out, while a negative one, a gain, is shown with its
    // sign.
    if (number(field(far, "loss_db")) != 0) add("loss " + numAt(far, "loss_db") + " dB");
    // source is still empty when none of the tests above found anything.
    out += "  far end: " + (source.empty() ? std::string("nothing") : source) + "\n";
    out += std::string("  ring: ") + (isTrue(field(l, "ring_active")) ? "under way" : "none") + "\n";
    out += "  keys to dial: " + numAt(l, "keys_to_dial") + "\n";
    const Json& play = field(l, "playing");
    out += "  playing: " +
           (play.is_null() ? std::string("nothing")
                           : text(field(play, "path")) + (isTrue(field(play, "loop")) ? ", looping" : ", once")) +
           "\n";
    const Json& rec = field(l, "recording");
    std::string recText = "nothing";
    if (!rec.is_null()) {
        recText = text(field(rec, "path")) + ", " + numAt(rec, "seconds") + " s";
        // A recording that failed keeps its path and seconds here and gets the reason added;
        // describeState() tests the same error member for its summary, so the two should change
        // together.
        if (!field(rec, "error").is_null()) recText += ", cut short: " + text(field(rec, "error"));
    }
    out += "  recording: " + recText + "\n";
    out += std::string("  monitored: ") + (isTrue(field(l, "monitored")) ? "yes" : "no") + "\n";
    // Keys and caller IDs are reported in the same shape, an armed flag and a queue length, so one
    // lambda serves both.
    const auto reception = [](const Json& r) {
        return std::string(isTrue(field(r, "armed")) ? "armed" : "not armed") + ", " + numAt(r, "queued") + " queued";
    };
    out += "  key reception: " + reception(field(l, "keys")) + "\n";
    out += "  caller ID reception: " + reception(field(l, "caller_ids")) + "\n";
    out += "  silent for: " + numAt(l, "silent_ms") + " ms\n";
    // The row is left out when the state gives no profile, rather than printed empty.
    if (const std::string profile = text(field(l, "profile")); !profile.empty()) {
        out += "  profile: " + profile + "\n";
    }
    // Adds nothing when the line has no SIP side, so it can be called for any line.
    out += sipDetails(field(l, "sip"));
    return out;
}

}  // namespace

std::string describeState(const Json& state) {
    std::string out;
    for (const Json& l : field(state, "lines")) {
        const Json& rec = field(l, "recording");
        // Any hook value other than "off" reads as on hook. The recording has three outcomes:
        // none, under way, or ended by an error.
        out += "line " + numAt(l, "line") + ": " + (isTrue(field(l, "plugged")) ? "plugged" : "unplugged") + ", " +
               (text(field(l, "hook")) == "off" ? "off hook" : "on hook") + ", " +
               (isTrue(field(l, "ringing")) ? "ringing" : "not ringing") + ", " +
               (field(l, "playing").is_null() ? "not playing" : "playing") + ", " +
               (rec.is_null()                   ? "not recording"
                : field(rec, "error").is_null() ? "recording"
                                                : "recording cut short") +
               "\n";
        out += lineDetails(l);
    }
    return out;
}

std::optional<std::string> eventText(std::string_view line) {
    const auto e = qzbox::BoxEvent::parse(line);
    if (!e) return std::nullopt;
    // A negative line marks an event that belongs to no line; its detail is then a count, shown as
    // "?" when missing.
    if (e->line < 0) return seconds(e->ms) + "  " + e->kind + " " + e->detail.value_or("?") + " events";
    // Events count lines from 0 and people from 1, hence the added one here and in eventJson().
    std::string out = seconds(e->ms) + "  line " + std::to_string(e->line + 1) + "  " + e->kind;
    if (e->detail) {
        // Empty fields at the end are dropped, so "a", "b" and "" show as "a / b"; the first field
        // stays even when empty, so parts never runs out.
        auto parts = e->detailFields();
        while (parts.size() > 1 && parts.back().empty()) parts.pop_back();
        std::string shown;
        for (const auto& p : parts) shown += (shown.empty() ? "" : " / ") + p;
        out += "  " + shown;
    }
    return out;
}

std::optional<std::string> eventJson(std::string_view line) {
    const auto e = qzbox::BoxEvent::parse(line);
    // e->at goes into the output unquoted, so it has to be a JSON number by itself. The false
    // argument makes the parse yield a discarded value instead of throwing, and that is not a
    // number.
    if (!e || !Json::parse(e->at, nullptr, false).is_number()) return std::nullopt;
    using qzbox::jsonQuote;
    // The time as the box wrote it, so that its digits cross unchanged.
    std::string out = "{\"at_ms\":" + e->at;
    if (e->line < 0) {
        const std::string count = e->detail.value_or("0");
        // The count is written unquoted too, so only plain digits pass: "12" is copied, while
        // "12x", "-1" or an empty string become 0.
        return out + ",\"event\":" + jsonQuote(e->kind) + ",\"count\":" +
               (count.find_first_not_of("0123456789") == std::string::npos && !count.empty() ? count : "0") + "}";
    }
    out += ",\"line\":" + std::to_string(e->line + 1) + ",\"event\":" + jsonQuote(e->kind);
    // Without a detail the member is left out altogether, not written as null.
    if (e->detail) {
        out += ",\"detail\":";
        const auto parts = e->detailFields();
        // Both caller ID events have three fields, but the first is the standard in one that was
        // sent and the time in one that was decoded.
        const bool cid = e->kind == "cid-sent" || e->kind == "cid-decoded";
        // With any other number of fields the names would not fit, so the detail falls through to
        // the plain string below.
        if (cid && parts.size() == 3) {
            out += std::string("{\"") + (e->kind == "cid-sent" ? "standard" : "time") + "\":" + jsonQuote(parts[0]) +
                   ",\"number\":" + jsonQuote(parts[1]) + ",\"name\":" + jsonQuote(parts[2]) + "}";
        } else if (e->kind == "key-sent" || e->kind == "key-detected") {
            out += "{\"key\":" + jsonQuote(*e->detail) + "}";
        } else {
            out += jsonQuote(*e->detail);
        }
    }
    return out + "}";
}

// line counts from 1. The state is fetched at least once, even with a timeout of 0, and finished
// is asked before the deadline is looked at, so a line that is ready at the last look still counts
// as success.
int waitForLine(ControlClient& client, int line, const std::function<bool(const Json&)>& finished,
                const std::string& still, double timeoutS, std::FILE* err) {
    // The steady clock keeps a change of the system time from shortening or stretching the wait.
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(timeoutS));
    for (;;) {
        std::string error;
        const auto state = qzbox::fetchState(client, error);
        // A failed fetch ends the wait at once and is not tried again.
        if (!state) {
            std::fprintf(err, "qzline: %s\n", error.c_str());
            return code(Exit::Refused);
        }
        if (finished(field(*state, "lines/" + std::to_string(line - 1)))) return code(Exit::Success);
        if (std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(err, "qzline: line %d %s after %s s\n", line, still.c_str(), num(timeoutS).c_str());
            return code(Exit::Refused);
        }
        // The pause spares the box a constant stream of requests; the wait can overrun the timeout
        // by about this much plus the time of one fetch.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace qzline
