// SPDX-License-Identifier: Apache-2.0
#include "CommandInterpreter.h"

#include "AttachWords.h"
#include "JsonText.h"

#include "BoxCore.h"
#include "CodePage.h"
#include "LineProfile.h"
#include "LineTaps.h"
#include "Media.h"
#include "ProtocolValues.h"
#include "SipGateway.h"
#include "SipStateText.h"

#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

namespace qzbox {
namespace {

using protocol::ValueError;
using protocol::Words;

struct Failure {
    std::string sentence;
};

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
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        const std::uint32_t minimum = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

void jsonString(std::string& out, std::string_view text) { out += jsonQuote(text); }

std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

CidStandard cidStandard(protocol::Standard s) {
    return s == protocol::Standard::Bell202 ? CidStandard::Bell202
           : s == protocol::Standard::V23   ? CidStandard::V23
                                            : CidStandard::Dtmf;
}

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

std::string lineJson(const BoxCore& core, int line) {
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
    if (st.farEnd.tone && !st.farEnd.busy) {
        j += "{\"hz\":" + number(st.farEnd.toneHz) + ",\"dbm0\":" + number(st.farEnd.toneDbm0) +
             ",\"ms_left\":" + std::to_string(st.farEnd.toneMsLeft) + "}";
    } else {
        j += "null";
    }
    j += std::string(",\"busy\":") + (st.farEnd.busy ? "true" : "false");
    j += ",\"noise_dbm0\":" + (st.farEnd.noiseDbm0 ? number(*st.farEnd.noiseDbm0) : "null");
    j += ",\"caller_id\":";
    j += st.farEnd.cidSending ? "\"sending\"" : st.farEnd.cidPending ? "\"waiting\"" : "null";
    j += ",\"network_tone\":" + (st.farEnd.networkTone.empty() ? std::string("null") : jsonQuote(st.farEnd.networkTone));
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
    const auto* rec = dynamic_cast<const media::RecordingSink*>(core.recorder(line));
    if (rec != nullptr) {
        j += "{\"path\":";
        jsonString(j, st.recordingLabel);
        j += ",\"seconds\":" + number(static_cast<double>(rec->samplesWritten()) / kSampleRate);
        j += ",\"error\":";
        const std::string error = rec->error();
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

std::string offHookSentence(int line) {
    return "line " + std::to_string(line + 1) + " is off hook: hang it up first";
}

std::string describe(const BoxCore& core, int line) {
    std::string s = "line " + std::to_string(line + 1);
    s += core.plugged(line) ? " plugged" : " unplugged";
    s += core.onHook(line) ? " on-hook" : " off-hook";
    s += core.ringing(line) ? " ringing" : " not-ringing";
    s += core.playing(line) ? " playing" : " not-playing";
    const auto* recording = dynamic_cast<const media::RecordingSink*>(core.recorder(line));
    s += recording == nullptr ? " not-recording"
         : recording->error().empty() ? " recording"
                                      : " recording-cut-short";
    return s;
}

}  // namespace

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
    // Twenty frames a second per subscriber: written straight into one string.
    out.reserve(frames.size() * 640);
    const auto number = [&out](long v) {
        char buf[24];
        const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
        out.append(buf, end);
    };
    for (const auto& f : frames) {
        out += "LEVEL ";
        out += millis(f.at);
        out += ' ';
        number(f.line + 1);
        out += ' ';
        number(std::lround(f.levelDbm0));
        out += ' ';
        for (std::size_t b = 0; b < f.binsDbm0.size(); ++b) {
            if (b > 0) out += ',';
            number(std::lround(f.binsDbm0[b]));
        }
        out += '\n';
    }
    if (lost > 0) {
        out += "EVENT " + millis(events.empty() ? 0 : events.front().at) + " - lost " +
               std::to_string(lost) + "\n";
    }
    for (const LineEvent& e : events) {
        out += "EVENT " + millis(e.at) + " " + std::to_string(e.line + 1) + " " + lineEventName(e.kind);
        const std::string detail = eventDetail(e);
        if (!detail.empty()) out += " " + protocol::quote(detail);
        out += "\n";
    }
    return out;
}

std::string CommandInterpreter::run(std::string_view line, ClientSession* session) {
    try {
        if (!isValidUtf8(line)) throw Failure{"the command is not valid UTF-8"};
        for (const char ch : line) {
            if (static_cast<unsigned char>(ch) < 0x20 && ch != '\t') {
                throw Failure{"the command holds a control character"};
            }
        }
        Words w(line);
        const auto verb = w.next();
        if (!verb) throw Failure{"empty command"};

        if (*verb == "status") {
            w.end();
            sip::Gateway* gateway = sip_ ? sip_(false) : nullptr;
            std::lock_guard lock(mutex_);
            return "OK " + describe(core_, 0) + (gateway ? sipStatusWords(gateway->view(0)) : "") + "; " +
                   describe(core_, 1) + (gateway ? sipStatusWords(gateway->view(1)) : "");
        }
        if (*verb == "version") {
            w.end();
            return "OK " + std::to_string(kProtocolVersion);
        }
        if (*verb == "state") {
            w.end();
            sip::Gateway* gateway = sip_ ? sip_(false) : nullptr;
            // Once a line was attached, each line tells its SIP side, before its closing brace;
            // a box that never was keeps the state it always had.
            const auto withSip = [gateway](std::string j, int n) {
                if (gateway) j.insert(j.size() - 1, ",\"sip\":" + sipStateJson(gateway->view(n)));
                return j;
            };
            std::lock_guard lock(mutex_);
            return "OK {\"protocol\":" + std::to_string(kProtocolVersion) +
                   ",\"now_ms\":" + millis(core_.now()) + ",\"lines\":[" + withSip(lineJson(core_, 0), 0) +
                   "," + withSip(lineJson(core_, 1), 1) + "]}";
        }
        if (*verb == "watch" || *verb == "unwatch") {
            w.end();
            if (session == nullptr) throw Failure{"events are sent over the socket only"};
            if (*verb == "unwatch") {
                session->watching = false;
                return "OK";
            }
            if (!session->watching) {
                std::lock_guard lock(mutex_);
                std::vector<LineEvent> none;
                session->cursor = core_.readEvents(UINT64_MAX, none);
                session->watching = true;
            }
            return "OK watching";
        }
        if (*verb == "levels" || *verb == "unlevels") {
            w.end();
            if (session == nullptr) throw Failure{"levels are sent over the socket only"};
            session->levels = *verb == "levels";
            if (session->levels) {
                std::lock_guard lock(mutex_);
                core_.setAnalysis(true);  // at once: the control thread notices on its next round
                std::vector<BoxCore::LineAnalysis> none;
                session->levelCursor = core_.readAnalysis(UINT64_MAX, none);
            }
            return "OK";
        }
        if (*verb == "hangup") {
            const int n = protocol::line(w.need("LINE"));
            w.end();
            std::lock_guard lock(mutex_);
            core_.farEndHangUp(n);
            return "OK";
        }
        if (*verb == "attach" || *verb == "detach") {
            const int n = protocol::line(w.need("LINE"));
            // attach LINE and the words AttachWords reads, in any order.
            sip::LineSettings settings;
            if (*verb == "attach") {
                std::vector<std::string> words;
                while (const auto a = w.next()) words.push_back(*a);
                const attach::Settings given = attach::parseWords(words);
                settings.address = given.address;
                settings.peer = given.peer;
                settings.passwordFile = given.passwordFile;
                settings.profile = given.profile;
                settings.proxy = given.proxy;
                settings.authUser = given.authUser;
                settings.tlsCertificate = given.tlsCertificate;
                settings.tlsKey = given.tlsKey;
                settings.tlsCa = given.tlsCa;
                settings.srtp = static_cast<sip::LineSettings::Srtp>(given.srtp.value_or(attach::Srtp::Off));
                // What is not given comes from the profile named, else the line's own.
                const LineProfile* profile = given.profile.empty() ? nullptr : findLineProfile(given.profile);
                settings.callerId = given.callerId ? cidStandard(*given.callerId)
                                    : profile      ? profile->cid
                                                   : CidStandard::Bell202;
                if (given.ringOnMs) {
                    settings.cadence = Cadence{*given.ringOnMs, *given.ringOffMs};
                } else if (profile) {
                    settings.cadence = profile->ring;
                }
            }
            w.end();
            sip::Gateway* gateway = sip_ ? sip_(*verb == "attach") : nullptr;
            if (gateway == nullptr) {
                if (*verb == "detach") throw Failure{"line " + std::to_string(n + 1) + " is not attached"};
                throw Failure{"this box has no SIP side"};
            }
            const auto done = *verb == "attach" ? gateway->attach(n, settings) : gateway->detach(n);
            if (!done.error.empty()) throw Failure{done.error};
            if (!settings.profile.empty()) {
                std::lock_guard lock(mutex_);
                (void)core_.setProfile(n, settings.profile);
            }
            // Begun, and finishing on the SIP side's own time: the state tells.
            return done.pending ? "OK pending" : "OK";
        }
        if (*verb == "plug" || *verb == "unplug" || *verb == "offhook" || *verb == "onhook" ||
            *verb == "quiet") {
            const int n = protocol::line(w.need("LINE"));
            w.end();
            std::lock_guard lock(mutex_);
            if (*verb == "plug" || *verb == "unplug") {
                core_.setPlugged(n, *verb == "plug");
            } else if (*verb == "quiet") {
                core_.quietFarEnd(n);
            } else {
                core_.setOffHook(n, *verb == "offhook");
            }
            return "OK";
        }
        if (*verb == "ring") {
            const int n = protocol::line(w.need("LINE"));
            const auto count = w.next();
            if (count && *count == "stop") {
                w.end();
                std::lock_guard lock(mutex_);
                core_.stopRing(n);
                return "OK";
            }
            const int rings = count ? protocol::ringCount(*count) : 0;
            std::optional<Cadence> cadence;  // none: the line's profile's
            if (const auto on = w.next()) {
                cadence = Cadence{protocol::cadenceOnMs(*on), protocol::cadenceOffMs(w.need("OFF_MS"))};
            }
            w.end();
            std::lock_guard lock(mutex_);
            if (!core_.ring(n, rings, cadence.value_or(core_.lineProfile(n).ring))) throw Failure{offHookSentence(n)};
            return "OK";
        }
        if (*verb == "call") {
            std::string first = w.need("LINE");
            const bool corrupt = first == "bad-checksum";
            if (corrupt) first = w.need("LINE");
            const int n = protocol::line(first);
            const std::string standardWord = w.need("STANDARD");
            protocol::Standard standard{};
            if (standardWord == "profile") {
                std::lock_guard lock(mutex_);
                const CidStandard s = core_.lineProfile(n).cid;
                standard = s == CidStandard::Bell202 ? protocol::Standard::Bell202
                           : s == CidStandard::V23   ? protocol::Standard::V23
                                                     : protocol::Standard::Dtmf;
            } else {
                standard = protocol::standard(standardWord);
            }
            const int rings = protocol::ringCount(w.need("COUNT"));
            CallerId id;
            id.time = protocol::callTime(w.need("TIME"));
            id.number = protocol::callNumber(w.need("NUMBER"));
            id.name = protocol::callName(w.last(), standard);
            const CidStandard cid = cidStandard(standard);
            if (corrupt && cid == CidStandard::Dtmf) throw Failure{"DTMF caller ID has no checksum"};
            std::lock_guard lock(mutex_);
            if (!core_.call(n, id, cid, rings, core_.lineProfile(n).ring, corrupt)) throw Failure{offHookSentence(n)};
            return "OK";
        }
        if (*verb == "dial") {
            const int n = protocol::line(w.need("LINE"));
            const std::string keys = protocol::dialKeys(w.need("KEYS"));
            int toneMs = 80;
            int pauseMs = 80;
            if (const auto t = w.next()) {
                toneMs = protocol::dialTiming(*t, "the tone length");
                pauseMs = protocol::dialTiming(w.need("PAUSE_MS"), "the pause length");
            }
            w.end();
            std::lock_guard lock(mutex_);
            if (!core_.dial(n, keys, toneMs, pauseMs)) {
                throw Failure{"line " + std::to_string(n + 1) + " has " +
                              std::to_string(core_.pendingKeys(n)) +
                              " keys still to dial; at most " +
                              std::to_string(BoxCore::kMaxPendingKeys) + " may wait"};
            }
            return "OK";
        }
        if (*verb == "tone") {
            const int n = protocol::line(w.need("LINE"));
            const std::string first = w.need("HZ");
            if (first == "off" || networkToneFrom(first) != NetworkTone::None) {
                // tone LINE dial|ringback|busy|congestion|off: the network's, by the line's profile
                const NetworkTone which = networkToneFrom(protocol::networkTone(first));
                w.end();
                std::lock_guard lock(mutex_);
                core_.playNetworkTone(n, which);
                return "OK";
            }
            const double hz = protocol::toneHz(first);
            const int ms = protocol::toneMs(w.need("MS"));
            const double level = protocol::toneDbm0(w.need("DBM0"));
            w.end();
            std::lock_guard lock(mutex_);
            core_.tone(n, hz, ms, level);
            return "OK";
        }
        if (*verb == "profile") {
            const int n = protocol::line(w.need("LINE"));
            const auto name = w.next();
            w.end();
            std::lock_guard lock(mutex_);
            if (!name) return "OK " + std::string(core_.lineProfile(n).name);
            if (!core_.setProfile(n, protocol::lineProfile(*name))) throw Failure{"no such profile"};
            return "OK";
        }
        if (*verb == "loss") {
            const int n = protocol::line(w.need("LINE"));
            const double db = protocol::lossDb(w.need("DB"));
            w.end();
            std::lock_guard lock(mutex_);
            core_.setLoss(n, db);
            return "OK";
        }
        if (*verb == "noise") {
            const int n = protocol::line(w.need("LINE"));
            const double level = protocol::noiseDbm0(w.need("DBM0"));
            w.end();
            std::lock_guard lock(mutex_);
            core_.setNoise(n, level);
            return "OK";
        }
        if (*verb == "play") {
            const int n = protocol::line(w.need("LINE"));
            const std::string path = protocol::absolutePath(w.last());
            auto source = media::openFarEndAudio(path);
            if (!source) throw Failure{"the file cannot be opened or decoded"};
            std::lock_guard lock(mutex_);
            core_.setFarEnd(n, std::move(source), path);
            return "OK";
        }
        if (*verb == "tap") {
            const int n = protocol::line(w.need("LINE"));
            const std::string target = w.last();
            if (taps_ == nullptr) throw Failure{"this box takes no taps"};
            const std::string error = target == "off" ? taps_->stop(n) : taps_->start(n, protocol::absolutePath(target));
            if (!error.empty()) throw Failure{error};
            return "OK";
        }
        throw Failure{
            "unknown command; the commands are version, status, state, watch, unwatch, levels, "
            "unlevels, plug, "
            "unplug, offhook, onhook, quiet, hangup, ring, call, dial, play, tone, noise, profile, loss, tap, attach "
            "and detach"};
    } catch (const Failure& f) {
        return "ERR " + f.sentence;
    } catch (const ValueError& e) {
        return std::string("ERR ") + e.what();
    } catch (const std::exception&) {
        return "ERR the box could not carry out the command";
    }
}

}  // namespace qzbox
