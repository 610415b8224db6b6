// SPDX-License-Identifier: Apache-2.0
#include "CoreStateText.h"

#include "BoxCore.h"
#include "CodePage.h"
#include "JsonText.h"
#include "Media.h"
#include "ProtocolValues.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace qzbox {
namespace {

// Turns a line's state, levels and events into the text that goes out: one JSON object, one row of
// status words, or newline-ended LEVEL and EVENT lines appended to the caller's string. Times pass
// through millis(), which makes milliseconds of sample counts. Lines count from 0 in the core and
// from 1 in the text, and nothing is kept between calls.
void jsonString(std::string& out, std::string_view text) { out += jsonQuote(text); }

// Ten significant digits without trailing zeros: 1.50 gives 1.5.
std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

}  // namespace

// Integer arithmetic keeps this exact, since a sample is an eighth of a millisecond, or 125
// thousandths: 8003 samples give 1000 and 3 eighths, so "1000.375", while 8000 give plain "1000".
std::string millis(std::uint64_t samples) {
    char buf[32];
    const std::uint64_t whole = samples / 8;
    const unsigned eighths = static_cast<unsigned>(samples % 8);
    if (eighths == 0) {
        std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(whole));
    } else {
        std::snprintf(buf, sizeof buf, "%llu.%03u", static_cast<unsigned long long>(whole), eighths * 125);
    }
    return buf;
}

// Caller identity texts are code page 936 inside the box, UTF-8 on the wire.
std::string eventDetail(const LineEvent& e) {
    if (e.kind == LineEventKind::CidSent || e.kind == LineEventKind::CidDecoded) {
        return qztext::cp936ToUtf8(e.detail);
    }
    return e.detail;
}

// Built by appending in a fixed order; each member after the first brings its own leading comma,
// so a new one must do the same.
std::string lineStateJson(const BoxCore& core, int line) {
    const LineState st = core.state(line);
    std::string j = "{\"line\":" + std::to_string(line + 1);
    j += std::string(",\"plugged\":") + (st.plugged ? "true" : "false");
    j += std::string(",\"hook\":") + (st.offHook ? "\"off\"" : "\"on\"");
    j += std::string(",\"ringing\":") + (st.ringing ? "true" : "false");
    j += std::string(",\"ring_active\":") + (st.ringActive ? "true" : "false");
    j += ",\"far_end\":{\"file\":";
    if (st.farEnd.audio) {
        jsonString(j, st.farEnd.audioLabel);
    } else {
        j += "null";
    }
    j += ",\"tone\":";
    // Busy wins: while it is set the tone reads null, even if a tone is set as well.
    if (st.farEnd.tone && !st.farEnd.busy) {
        j += "{\"hz\":" + number(st.farEnd.toneHz) + ",\"dbm0\":" + number(st.farEnd.toneDbm0) +
             ",\"ms_left\":" + std::to_string(st.farEnd.toneMsLeft) + "}";
    } else {
        j += "null";
    }
    j += std::string(",\"busy\":") + (st.farEnd.busy ? "true" : "false");
    j += ",\"noise_dbm0\":" + (st.farEnd.noiseDbm0 ? number(*st.farEnd.noiseDbm0) : "null");
    j += ",\"caller_id\":";
    // Sending wins over pending when both are set.
    j += st.farEnd.cidSending ? "\"sending\"" : st.farEnd.cidPending ? "\"waiting\"" : "null";
    j +=
        ",\"network_tone\":" + (st.farEnd.networkTone.empty() ? std::string("null") : jsonQuote(st.farEnd.networkTone));
    j += ",\"loss_db\":" + number(st.farEnd.lossDb);
    j += "},\"keys_to_dial\":" + std::to_string(st.keysToDial);
    j += ",\"playing\":";
    if (st.playing) {
        j += "{\"path\":";
        jsonString(j, st.playbackLabel);
        j += std::string(",\"loop\":") + (st.playbackLoops ? "true" : "false") + "}";
    } else {
        j += "null";
    }
    j += ",\"recording\":";
    // The cast gives null both for no recorder and for a sink of another kind, so either reads as
    // null here.
    const auto* rec = dynamic_cast<const media::RecordingSink*>(core.recorder(line));
    if (rec != nullptr) {
        j += "{\"path\":";
        jsonString(j, st.recordingLabel);
        j += ",\"seconds\":" + number(static_cast<double>(rec->samplesWritten()) / kSampleRate);
        j += ",\"error\":";
        const std::string error = rec->error();
        // A recording that ran into an error stays an object, with its path and seconds beside the
        // error text.
        if (error.empty()) {
            j += "null";
        } else {
            jsonString(j, error);
        }
        j += "}";
    } else {
        j += "null";
    }
    j += std::string(",\"monitored\":") + (st.monitored ? "true" : "false");
    j += std::string(",\"keys\":{\"armed\":") + (st.keysArmed ? "true" : "false") +
         ",\"queued\":" + std::to_string(st.keysQueued) + "}";
    j += std::string(",\"caller_ids\":{\"armed\":") + (st.cidArmed ? "true" : "false") +
         ",\"queued\":" + std::to_string(st.cidsQueued) + "}";
    j += ",\"silent_ms\":" + std::to_string(st.silentMs);
    j += ",\"profile\":" + jsonQuote(st.profile) + "}";
    return j;
}

std::string lineStatusWords(const BoxCore& core, int line) {
    std::string s = "line " + std::to_string(line + 1);
    s += core.plugged(line) ? " plugged" : " unplugged";
    s += core.onHook(line) ? " on-hook" : " off-hook";
    s += core.ringing(line) ? " ringing" : " not-ringing";
    s += core.playing(line) ? " playing" : " not-playing";
    const auto* recording = dynamic_cast<const media::RecordingSink*>(core.recorder(line));
    s += recording == nullptr ? " not-recording" : recording->error().empty() ? " recording" : " recording-cut-short";
    return s;
}

void appendLevelLines(std::string& out, const std::vector<BoxCore::LineAnalysis>& frames) {
    // Twenty frames a second per subscriber: written straight into one string.
    out.reserve(out.size() + frames.size() * 640);
    const auto integer = [&out](long v) {
        // Room for any 64-bit value (20 characters at most). to_chars writes no terminating null,
        // so the append goes by the end pointer.
        char buf[24];
        const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
        out.append(buf, end);
    };
    for (const auto& f : frames) {
        out += "LEVEL ";
        out += millis(f.at);
        out += ' ';
        integer(f.line + 1);
        out += ' ';
        // Rounded to whole numbers, halves away from zero: -20.5 goes out as -21. The bins below
        // are rounded alike and joined by commas, as in "LEVEL 1000 1 -21 -35,-40".
        integer(std::lround(f.levelDbm0));
        out += ' ';
        for (std::size_t b = 0; b < f.binsDbm0.size(); ++b) {
            if (b > 0) out += ',';
            integer(std::lround(f.binsDbm0[b]));
        }
        out += '\n';
    }
}

void appendEventLines(std::string& out, const std::vector<LineEvent>& events, std::uint64_t lost) {
    // The gap is told before the events that follow it, stamped with the first one's time, or 0 if
    // there are none, and with "-" for the line: 3 lost before an event at sample 8000 give "EVENT
    // 1000 - lost 3".
    if (lost > 0) {
        out += "EVENT " + millis(events.empty() ? 0 : events.front().at) + " - lost " + std::to_string(lost) + "\n";
    }
    for (const LineEvent& e : events) {
        out += "EVENT " + millis(e.at) + " " + std::to_string(e.line + 1) + " " + lineEventName(e.kind);
        const std::string detail = eventDetail(e);
        // Quoted after the conversion to UTF-8; without a detail the line ends at the event's
        // name.
        if (!detail.empty()) out += " " + protocol::quote(detail);
        out += "\n";
    }
}

}  // namespace qzbox
