#include "CommandInterpreter.h"

#include "BoxCore.h"
#include "CodePage.h"
#include "Media.h"
#include "ProtocolValues.h"

#include <cstdint>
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

std::string CommandInterpreter::run(std::string_view line) {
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
            std::lock_guard lock(mutex_);
            return "OK " + describe(core_, 0) + "; " + describe(core_, 1);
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
            w.end();
            if (count && *count == "stop") {
                std::lock_guard lock(mutex_);
                core_.stopRing(n);
                return "OK";
            }
            const int rings = count ? protocol::ringCount(*count) : 0;
            std::lock_guard lock(mutex_);
            if (!core_.ring(n, rings)) throw Failure{offHookSentence(n)};
            return "OK";
        }
        if (*verb == "call") {
            const int n = protocol::line(w.need("LINE"));
            const auto standard = protocol::standard(w.need("STANDARD"));
            const int rings = protocol::ringCount(w.need("COUNT"));
            CallerId id;
            id.time = protocol::callTime(w.need("TIME"));
            id.number = protocol::callNumber(w.need("NUMBER"));
            id.name = protocol::callName(w.last(), standard);
            const CidStandard cid = standard == protocol::Standard::Bell202 ? CidStandard::Bell202
                                    : standard == protocol::Standard::V23   ? CidStandard::V23
                                                                            : CidStandard::Dtmf;
            std::lock_guard lock(mutex_);
            if (!core_.call(n, id, cid, rings)) throw Failure{offHookSentence(n)};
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
            const double hz = protocol::toneHz(w.need("HZ"));
            const int ms = protocol::toneMs(w.need("MS"));
            const double level = protocol::toneDbm0(w.need("DBM0"));
            w.end();
            std::lock_guard lock(mutex_);
            core_.tone(n, hz, ms, level);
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
            core_.setFarEnd(n, std::move(source));
            return "OK";
        }
        throw Failure{
            "unknown command; the commands are status, plug, unplug, offhook, onhook, quiet, "
            "ring, call, dial, play, tone and noise"};
    } catch (const Failure& f) {
        return "ERR " + f.sentence;
    } catch (const ValueError& e) {
        return std::string("ERR ") + e.what();
    } catch (const std::exception&) {
        return "ERR the box could not carry out the command";
    }
}

}  // namespace qzbox
