#include "CommandInterpreter.h"

#include "BoxCore.h"
#include "CodePage.h"
#include "Media.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>

namespace qzbox {
namespace {

constexpr std::size_t kMaxNameBytes = 50;
constexpr std::size_t kMaxNumber = 20;
constexpr std::size_t kMaxKeys = 64;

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

// Splits a command into whitespace-separated words; rest() takes the remainder
// verbatim for the arguments that may hold spaces (a name, a path).
class Words final {
public:
    explicit Words(std::string_view line) : line_(line) {}

    std::optional<std::string_view> next() {
        skipSpace();
        if (line_.empty()) return std::nullopt;
        auto end = line_.find_first_of(" \t");
        if (end == std::string_view::npos) end = line_.size();
        const auto word = line_.substr(0, end);
        line_.remove_prefix(end);
        return word;
    }
    std::string_view need(const char* what) {
        auto w = next();
        if (!w) throw Failure{std::string("missing argument: ") + what};
        return *w;
    }
    std::string_view rest() {
        skipSpace();
        auto r = line_;
        while (!r.empty() && (r.back() == ' ' || r.back() == '\t')) r.remove_suffix(1);
        line_ = {};
        return r;
    }
    void end() {
        if (next()) throw Failure{"too many arguments"};
    }

private:
    void skipSpace() {
        while (!line_.empty() && (line_.front() == ' ' || line_.front() == '\t')) {
            line_.remove_prefix(1);
        }
    }
    std::string_view line_;
};

int lineArg(Words& w) {
    const auto word = w.need("LINE");
    if (word == "1") return 0;
    if (word == "2") return 1;
    throw Failure{"the line must be 1 or 2"};
}

long intArg(std::string_view word, const char* what, long lo, long hi) {
    long value = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (ec != std::errc{} || end != word.data() + word.size() || value < lo || value > hi) {
        throw Failure{std::string(what) + " must be a whole number from " + std::to_string(lo) +
                      " to " + std::to_string(hi)};
    }
    return value;
}

std::string shortest(double v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof(buf), v);
    return std::string(buf, r.ptr);
}

double realArg(std::string_view word, const char* what, double lo, double hi) {
    double value = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (ec != std::errc{} || end != word.data() + word.size() || !(value >= lo && value <= hi)) {
        throw Failure{std::string(what) + " must be a number from " + shortest(lo) + " to " +
                      shortest(hi)};
    }
    return value;
}

bool allOf(std::string_view s, std::string_view allowed) {
    return s.find_first_not_of(allowed) == std::string_view::npos;
}

std::string timeArg(std::string_view word) {
    if (word == "-") return {};
    const auto two = [&](std::size_t at) { return (word[at] - '0') * 10 + (word[at + 1] - '0'); };
    if (word.size() != 8 || !allOf(word, "0123456789") || two(0) < 1 || two(0) > 12 ||
        two(2) < 1 || two(2) > 31 || two(4) > 23 || two(6) > 59) {
        throw Failure{"the time must be MMDDHHMM or -"};
    }
    return std::string(word);
}

std::string describe(const BoxCore& core, int line) {
    std::string s = "line " + std::to_string(line + 1);
    s += core.plugged(line) ? " plugged" : " unplugged";
    s += core.onHook(line) ? " on-hook" : " off-hook";
    s += core.ringing(line) ? " ringing" : " not-ringing";
    s += core.playing(line) ? " playing" : " not-playing";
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
            const int n = lineArg(w);
            w.end();
            std::lock_guard lock(mutex_);
            if (*verb == "plug" || *verb == "unplug") {
                core_.setPlugged(n, *verb == "plug");
            } else if (*verb == "quiet") {
                core_.setFarEnd(n, nullptr);
            } else {
                core_.setOffHook(n, *verb == "offhook");
            }
            return "OK";
        }
        if (*verb == "ring") {
            const int n = lineArg(w);
            const auto count = w.next();
            w.end();
            if (count && *count == "stop") {
                std::lock_guard lock(mutex_);
                core_.stopRing(n);
                return "OK";
            }
            const int rings = count ? static_cast<int>(intArg(*count, "the ring count", 0, 100)) : 0;
            std::lock_guard lock(mutex_);
            core_.ring(n, rings);
            return "OK";
        }
        if (*verb == "call") {
            const int n = lineArg(w);
            const auto standardWord = w.need("STANDARD");
            CidStandard standard{};
            if (standardWord == "bell202") {
                standard = CidStandard::Bell202;
            } else if (standardWord == "v23") {
                standard = CidStandard::V23;
            } else if (standardWord == "dtmf") {
                standard = CidStandard::Dtmf;
            } else {
                throw Failure{"the standard must be bell202, v23 or dtmf"};
            }
            const int rings = static_cast<int>(intArg(w.need("COUNT"), "the ring count", 0, 100));
            CallerId id;
            id.time = timeArg(w.need("TIME"));
            const auto number = w.need("NUMBER");
            if (number == "private" || number == "unavailable") {
                id.number = number == "private" ? "P" : "O";
            } else if (number.size() <= kMaxNumber && allOf(number, "0123456789")) {
                id.number = std::string(number);
            } else {
                throw Failure{"the number must be 1 to 20 digits, private or unavailable"};
            }
            const auto name = w.rest();
            if (!name.empty()) {
                if (standard == CidStandard::Dtmf) throw Failure{"DTMF caller ID carries no name"};
                if (!qztext::utf8ToCp936Strict(name, id.name) || id.name.size() > kMaxNameBytes) {
                    throw Failure{"the name must fit 50 bytes of code page 936"};
                }
            }
            std::lock_guard lock(mutex_);
            core_.call(n, id, standard, rings);
            return "OK";
        }
        if (*verb == "dial") {
            const int n = lineArg(w);
            std::string keys(w.need("KEYS"));
            for (char& k : keys) {
                if (k >= 'a' && k <= 'd') k = static_cast<char>(k - 'a' + 'A');
            }
            if (keys.size() > kMaxKeys || !allOf(keys, "0123456789*#ABCD")) {
                throw Failure{"the keys must be 1 to 64 of 0-9 * # A-D"};
            }
            int toneMs = 80;
            int pauseMs = 80;
            if (const auto t = w.next()) {
                toneMs = static_cast<int>(intArg(*t, "the tone length", 10, 5000));
                pauseMs = static_cast<int>(intArg(w.need("PAUSE_MS"), "the pause length", 10, 5000));
            }
            w.end();
            std::lock_guard lock(mutex_);
            core_.dial(n, keys, toneMs, pauseMs);
            return "OK";
        }
        if (*verb == "tone") {
            const int n = lineArg(w);
            const double hz = realArg(w.need("HZ"), "the frequency", 20, 3800);
            const int ms = static_cast<int>(intArg(w.need("MS"), "the length", 1, 3600000));
            const double level = realArg(w.need("DBM0"), "the level", -90, 3);
            w.end();
            std::lock_guard lock(mutex_);
            core_.tone(n, hz, ms, level);
            return "OK";
        }
        if (*verb == "noise") {
            const int n = lineArg(w);
            const auto word = w.need("DBM0");
            w.end();
            const double level = word == "off" ? -200.0 : realArg(word, "the level", -90, 0);
            std::lock_guard lock(mutex_);
            core_.setNoise(n, level);
            return "OK";
        }
        if (*verb == "play") {
            const int n = lineArg(w);
            const std::string path(w.rest());
            if (path.empty()) throw Failure{"missing argument: PATH"};
            if (path.front() != '/') throw Failure{"the path must be absolute"};
            auto source = media::openPlayback(path, false);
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
    } catch (const std::exception&) {
        return "ERR the box could not carry out the command";
    }
}

}  // namespace qzbox
