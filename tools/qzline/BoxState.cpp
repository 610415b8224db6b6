// SPDX-License-Identifier: Apache-2.0
#include "BoxState.h"

#include "ControlClient.h"
#include "ExitCodes.h"
#include "ProtocolValues.h"

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace qzline {
namespace {

// %g drops trailing zeros and keeps six significant digits: 20.0 prints as "20", 0.125 as "0.125",
// and 1234567 as "1.23457e+06".
std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// Splits at tabs and keeps empty fields, so n tabs give n + 1 fields: "a\t\tb" gives "a", "" and
// "b", and an empty detail gives one empty field. eventJson() relies on this when it counts the
// fields of a caller ID.
std::vector<std::string> fields(const std::string& detail) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (std::size_t tab; (tab = detail.find('\t', from)) != std::string::npos; from = tab + 1) {
        out.push_back(detail.substr(from, tab - from));
    }
    out.push_back(detail.substr(from));
    return out;
}

struct Event {
    std::string at;  // ms, as the box wrote it
    std::string line;  // "-" for lost
    std::string kind;
    // Unset when the line ends after the kind.
    std::optional<std::string> detail;
};

// Takes an event line apart for eventText() and eventJson(). Another first word, fewer than three
// words after EVENT, or a word that cannot be read gives nothing rather than an exception.
std::optional<Event> parseEvent(std::string_view text) {
    try {
        qzbox::protocol::Words w(text);
        if (w.next() != "EVENT") return std::nullopt;
        Event e;
        // The order matters, as each next() takes the following word; declarators in one
        // declaration are evaluated from left to right.
        const auto at = w.next(), line = w.next(), kind = w.next();
        if (!at || !line || !kind) return std::nullopt;
        e.at = *at;
        e.line = *line;
        e.kind = *kind;
        e.detail = w.next();
        return e;
    } catch (const qzbox::protocol::ValueError&) {
        return std::nullopt;
    }
}

// "4294.125" becomes "4.294 s". Text that is no number is read by strtod as 0.
std::string seconds(const std::string& ms) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f s", std::strtod(ms.c_str(), nullptr) / 1000.0);
    return buf;
}

// An attached line's SIP side, in the words of its state; nothing when not attached.
std::string sipDetails(const json::Value& sip) {
    if (sip.isNull()) return {};
    std::string out = "  sip: on " + sip["address"].string();
    if (sip["transport"].type() == json::Value::Type::String) out += ", calls out over " + sip["transport"].string();
    out += ", call " + sip["call"].string();
    if (!sip["peer"].isNull()) out += "; peer " + sip["peer"].string();
    if (!sip["calls_go_to"].isNull()) out += ", calls go to " + sip["calls_go_to"].string();
    // Has three outcomes: true and false get their own words, and anything but a boolean adds
    // nothing, so an unknown answer is not shown as a silent peer. The registration below is
    // treated the same way.
    if (sip["peer_answers"].type() == json::Value::Type::Bool) {
        out += sip["peer_answers"].boolean() ? ", peer answers" : ", peer-silent";
    }
    if (sip["registered"].type() == json::Value::Type::Bool) {
        out += sip["registered"].boolean() ? ", registered" : ", not registered";
        if (sip["address_of_record"].type() == json::Value::Type::String) out += " as " + sip["address_of_record"].string();
    }
    if (!sip["peer_problem"].isNull()) out += " (" + sip["peer_problem"].string() + ")";
    // The registrar's own status and reason, when the peer's problem is another.
    if (sip["register_problem"].type() == json::Value::Type::String &&
        (sip["peer_problem"].isNull() || sip["register_problem"].string() != sip["peer_problem"].string())) {
        out += " (" + sip["register_problem"].string() + ")";
    }
    out += "; caller ID " + sip["caller_id"].string() + ", ring " + num(sip["ring_ms"][0].number()) + "/" +
           num(sip["ring_ms"][1].number()) + " ms\n";
    return out;
}

// Builds the indented block that describeState() puts under a line's summary. Parts of the far end
// appear only when present, while the rows from ring to silence are printed even when there is
// nothing to report, so the layout stays steady.
std::string lineDetails(const json::Value& l) {
    std::string out;
    const json::Value& far = l["far_end"];
    std::string source;
    // Puts the separator before a part only if another precedes it: a file and a loss read "file
    // a.wav; loss 3 dB".
    const auto add = [&source](const std::string& part) { source += (source.empty() ? "" : "; ") + part; };
    if (!far["file"].isNull()) add("file " + far["file"].string());
    if (!far["tone"].isNull()) {
        const json::Value& t = far["tone"];
        add("tone " + num(t["hz"].number()) + " Hz at " + num(t["dbm0"].number()) + " dBm0, " +
            num(t["ms_left"].number()) + " ms left");
    }
    if (far["busy"].boolean()) add("busy tone (hung up)");
    if (!far["noise_dbm0"].isNull()) add("noise at " + num(far["noise_dbm0"].number()) + " dBm0");
    if (!far["caller_id"].isNull()) add("caller ID " + far["caller_id"].string());
    if (!far["network_tone"].isNull()) add("the network's " + far["network_tone"].string() + " tone");
    if (far["loss_db"].number() != 0) add("loss " + num(far["loss_db"].number()) + " dB");
    // An empty source means that none of the conditions above held.
    out += "  far end: " + (source.empty() ? std::string("nothing") : source) + "\n";
    out += std::string("  ring: ") + (l["ring_active"].boolean() ? "under way" : "none") + "\n";
    out += "  keys to dial: " + num(l["keys_to_dial"].number()) + "\n";
    const json::Value& play = l["playing"];
    out += "  playing: " +
           (play.isNull() ? std::string("nothing")
                          : play["path"].string() + (play["loop"].boolean() ? ", looping" : ", once")) +
           "\n";
    const json::Value& rec = l["recording"];
    std::string recText = "nothing";
    // An error does not replace the path and length: what was recorded before the cut is still
    // reported, followed by the reason.
    if (!rec.isNull()) {
        recText = rec["path"].string() + ", " + num(rec["seconds"].number()) + " s";
        if (!rec["error"].isNull()) recText += ", cut short: " + rec["error"].string();
    }
    out += "  recording: " + recText + "\n";
    out += std::string("  monitored: ") + (l["monitored"].boolean() ? "yes" : "no") + "\n";
    const auto reception = [](const json::Value& r) {
        return std::string(r["armed"].boolean() ? "armed" : "not armed") + ", " + num(r["queued"].number()) +
               " queued";
    };
    out += "  key reception: " + reception(l["keys"]) + "\n";
    out += "  caller ID reception: " + reception(l["caller_ids"]) + "\n";
    out += "  silent for: " + num(l["silent_ms"].number()) + " ms\n";
    if (!l["profile"].string().empty()) out += "  profile: " + l["profile"].string() + "\n";
    out += sipDetails(l["sip"]);
    return out;
}

}  // namespace

// Accepts only "OK " followed by JSON with exactly two lines. That check is what allows
// waitForLine() to index the lines without looking at their number.
std::optional<json::Value> stateFrom(std::string_view reply) {
    if (reply.rfind("OK ", 0) != 0) return std::nullopt;
    auto state = json::parse(reply.substr(3));
    if (!state || (*state)["lines"].size() != 2) return std::nullopt;
    return state;
}

// When the request itself fails, error is left as request() set it. Otherwise the reply decides
// the message: "ERR no such line" yields "no such line", and a reply that is neither an error nor
// a usable state gets the fixed text.
std::optional<json::Value> fetchState(ControlClient& client, std::string& error) {
    std::string reply;
    if (!client.request("state", reply, error)) return std::nullopt;
    auto state = stateFrom(reply);
    if (!state) {
        error = reply.rfind("ERR ", 0) == 0 ? reply.substr(4)
                                            : "the box's state is not understood (protocol 2 is needed)";
    }
    return state;
}

std::string describeState(const json::Value& state) {
    std::string out;
    for (std::size_t i = 0; i < state["lines"].size(); ++i) {
        const json::Value& l = state["lines"][i];
        const json::Value& rec = l["recording"];
        // The recording has three forms here: null is "not recording", a null error is
        // "recording", and a set error is "recording cut short".
        out += "line " + num(l["line"].number()) + ": " + (l["plugged"].boolean() ? "plugged" : "unplugged") +
               ", " + (l["hook"].string() == "off" ? "off hook" : "on hook") + ", " +
               (l["ringing"].boolean() ? "ringing" : "not ringing") + ", " +
               (l["playing"].isNull() ? "not playing" : "playing") + ", " +
               (rec.isNull() ? "not recording" : rec["error"].isNull() ? "recording" : "recording cut short") +
               "\n";
        out += lineDetails(l);
    }
    return out;
}

// Makes the plain form of an event, or nothing when parseEvent() refuses the line. A line of "-"
// marks an event that belongs to no telephone line, whose detail is printed as a count, with "?"
// if it is absent.
std::optional<std::string> eventText(std::string_view line) {
    const auto e = parseEvent(line);
    if (!e) return std::nullopt;
    if (e->line == "-") {
        return seconds(e->at) + "  " + e->kind + " " + e->detail.value_or("?") + " events";
    }
    std::string out = seconds(e->at) + "  line " + e->line + "  " + e->kind;
    if (e->detail) {
        // Trailing empty fields are dropped so that no separator is left hanging: "bell202\t138\t"
        // is shown as "bell202 / 138". At least one field is kept.
        auto parts = fields(*e->detail);
        while (parts.size() > 1 && parts.back().empty()) parts.pop_back();
        std::string shown;
        for (const auto& p : parts) shown += (shown.empty() ? "" : " / ") + p;
        out += "  " + shown;
    }
    return out;
}

// Writes the JSON by hand. Text goes through json::quote(), but the time, line and count are
// copied in unquoted, so they are checked first to keep the result valid.
std::optional<std::string> eventJson(std::string_view line) {
    const auto e = parseEvent(line);
    if (!e) return std::nullopt;
    // Copying the box's own digits keeps the time exact, 4294.125 for instance, where num() would
    // round it to 4294.12.
    if (json::parse(e->at).value_or(json::Value()).type() != json::Value::Type::Number) return std::nullopt;
    std::string out = "{\"at_ms\":" + e->at;
    if (e->line == "-") {
        // A count that is absent, empty or not made of digits is written as 0, so the field is
        // there as a number in any case.
        const std::string count = e->detail.value_or("0");
        return out + ",\"event\":" + json::quote(e->kind) + ",\"count\":" +
               (count.find_first_not_of("0123456789") == std::string::npos && !count.empty() ? count : "0") +
               "}";
    }
    if (e->line.find_first_not_of("0123456789") != std::string::npos || e->line.empty()) return std::nullopt;
    out += ",\"line\":" + e->line + ",\"event\":" + json::quote(e->kind);
    if (e->detail) {
        out += ",\"detail\":";
        const auto parts = fields(*e->detail);
        // The two kinds share a three-field layout and differ in what the first field means. With
        // another number of fields the detail falls through to the last branch and is written as
        // one string. Unlike in eventText(), an empty name is kept.
        const bool cid = e->kind == "cid-sent" || e->kind == "cid-decoded";
        if (cid && parts.size() == 3) {
            out += std::string("{\"") + (e->kind == "cid-sent" ? "standard" : "time") +
                   "\":" + json::quote(parts[0]) + ",\"number\":" + json::quote(parts[1]) +
                   ",\"name\":" + json::quote(parts[2]) + "}";
        } else if (e->kind == "key-sent" || e->kind == "key-detected") {
            out += "{\"key\":" + json::quote(*e->detail) + "}";
        } else {
            out += json::quote(*e->detail);
        }
    }
    return out + "}";
}

// Polls the box's state until finished() accepts the line, and returns an exit code. The line
// counts from 1 and must be 1 or 2. A failed fetch ends the wait at once, without a retry, and
// gives the same code as a timeout; only the message on err tells them apart.
int waitForLine(ControlClient& client, int line, const std::function<bool(const json::Value&)>& finished,
                const std::string& still, double timeoutS, std::FILE* err) {
    const auto start = std::chrono::steady_clock::now();
    // The cast turns fractional seconds into clock ticks, and the steady clock keeps the wait
    // unaffected by changes to the system time.
    const auto deadline = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(timeoutS));
    for (;;) {
        std::string error;
        const auto state = fetchState(client, error);
        if (!state) {
            std::fprintf(err, "qzline: %s\n", error.c_str());
            return code(Exit::Refused);
        }
        // Tested before the deadline, so even a timeout of 0 looks at the state once and can
        // succeed.
        if (finished((*state)["lines"][static_cast<std::size_t>(line - 1)])) return code(Exit::Success);
        if (std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(err, "qzline: line %d %s after %s s\n", line, still.c_str(), num(timeoutS).c_str());
            return code(Exit::Refused);
        }
        // Keeps the polling from flooding the box. The deadline is not checked during the pause,
        // so the wait can overrun it by about this much plus one request.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace qzline
