// SPDX-License-Identifier: Apache-2.0
#include "ProtocolValues.h"

#include "CodePage.h"

#include <charconv>

namespace qzbox::protocol {
namespace {

// Splits command lines into words and turns words into checked values, throwing ValueError with a
// sentence for the user at the first thing wrong. Words keeps only a view and shortens it from the
// front as it reads, so the text behind it must outlive it and arguments must be asked for in
// their order, with last() or end() closing the line. The value functions keep nothing between
// calls; those for numbers share whole and real, which hold the range test and its wording.
constexpr std::size_t kMaxNameBytes = 50;
constexpr std::size_t kMaxNumber = 20;
constexpr std::size_t kMaxKeys = 64;

bool isSpace(char c) { return c == ' ' || c == '\t'; }

bool allOf(std::string_view s, std::string_view allowed) {
    return s.find_first_not_of(allowed) == std::string_view::npos;
}

// to_chars without a precision gives the fewest digits that read back as the same value, so the
// bound 3800.0 appears as "3800" in a message.
std::string shortest(double v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof(buf), v);
    return std::string(buf, r.ptr);
}

// from_chars skips no blanks and takes no plus sign, and it stops at the first character that does
// not fit. Requiring end at the word's end therefore refuses "12x", and ec catches a number too
// large for long.
long whole(std::string_view word, const char* what, long lo, long hi) {
    long value = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (word.empty() || ec != std::errc{} || end != word.data() + word.size() || value < lo || value > hi) {
        throw ValueError(std::string(what) + " must be a whole number from " + std::to_string(lo) + " to " +
                         std::to_string(hi));
    }
    return value;
}

double real(std::string_view word, const char* what, double lo, double hi) {
    double value = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    // The range is tested as "not inside" because from_chars reads "nan", for which every
    // comparison is false; value < lo || value > hi would let it through.
    if (word.empty() || ec != std::errc{} || end != word.data() + word.size() || !(value >= lo && value <= hi)) {
        throw ValueError(std::string(what) + " must be a number from " + shortest(lo) + " to " + shortest(hi));
    }
    return value;
}

// A quoted word at the start of s (which begins with '"'); its length in s
// goes to used.
std::string unquote(std::string_view s, std::size_t& used) {
    std::string out;
    for (std::size_t i = 1; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"') {
            // Refuses "a"b, which would otherwise be read as two words with nothing between them.
            if (i + 1 < s.size() && !isSpace(s[i + 1])) {
                throw ValueError("a quoted value must be followed by a space or the end");
            }
            // Counts raw characters, both quotes and the backslashes included: "a\"b" uses 6 and
            // yields 3.
            used = i + 1;
            return out;
        }
        if (c == '\\') {
            if (i + 1 == s.size() || (s[i + 1] != '"' && s[i + 1] != '\\')) {
                throw ValueError("inside quotes a backslash may only escape \" or \\");
            }
            // Stepping over the escaped character here keeps an escaped quote from closing the
            // word on the next turn.
            out.push_back(s[++i]);
            continue;
        }
        out.push_back(c);
    }
    throw ValueError("a quoted value is not closed");
}

}  // namespace

std::string quote(std::string_view value) {
    // An empty value is quoted too, since bare it would vanish between the spaces; next() reads
    // the result back as the same value.
    if (!value.empty() && value.find_first_of(" \t\"\\") == std::string_view::npos) {
        return std::string(value);
    }
    std::string out = "\"";
    for (const char c : value) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// A quoted empty word comes back as an empty string, which is distinct from nullopt at the end of
// the line.
std::optional<std::string> Words::next() {
    while (!line_.empty() && isSpace(line_.front())) line_.remove_prefix(1);
    if (line_.empty()) return std::nullopt;
    if (line_.front() == '"') {
        std::size_t used = 0;
        std::string word = unquote(line_, used);
        line_.remove_prefix(used);
        return word;
    }
    std::size_t end = 0;
    while (end < line_.size() && !isSpace(line_[end])) {
        if (line_[end] == '"' || line_[end] == '\\') {
            throw ValueError("a value holding \" or \\ must be quoted");
        }
        ++end;
    }
    std::string word(line_.substr(0, end));
    line_.remove_prefix(end);
    return word;
}

std::string Words::need(const char* what) {
    auto w = next();
    if (!w) throw ValueError(std::string("missing argument: ") + what);
    return *w;
}

// A quoted argument must be the only thing left, or end() throws. An unquoted one loses just its
// leading blanks: quotes, backslashes and trailing spaces inside it are kept.
std::string Words::last() {
    while (!line_.empty() && isSpace(line_.front())) line_.remove_prefix(1);
    if (!line_.empty() && line_.front() == '"') {
        std::string word = *next();
        end();
        return word;
    }
    std::string rest(line_);
    line_ = {};
    return rest;
}

void Words::end() {
    if (next()) throw ValueError("too many arguments");
}

int line(std::string_view word) {
    if (word == "1") return 0;
    if (word == "2") return 1;
    throw ValueError("the line must be 1 or 2");
}

int ringCount(std::string_view word) { return static_cast<int>(whole(word, "the ring count", 0, 100)); }

int cadenceOnMs(std::string_view word) { return static_cast<int>(whole(word, "the ring's on time", 100, 10000)); }

int cadenceOffMs(std::string_view word) { return static_cast<int>(whole(word, "the ring's off time", 0, 20000)); }

std::string callTime(std::string_view word) {
    if (word == "-") return {};
    const auto two = [&](std::size_t at) { return (word[at] - '0') * 10 + (word[at + 1] - '0'); };
    // The order matters: the length and the digits are checked before two() indexes into the word.
    // "02291305" gives month 2, day 29, 13:05. The day has only its lower bound here, as the upper
    // one needs a month known to be 1 to 12.
    if (word.size() != 8 || !allOf(word, "0123456789") || two(0) < 1 || two(0) > 12 || two(2) < 1 || two(4) > 23 ||
        two(6) > 59) {
        throw ValueError("the time must be MMDDHHMM or -");
    }
    // The message carries no year: 29 February is a day.
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (two(2) > kDays[two(0) - 1]) {
        throw ValueError("the time must be MMDDHHMM or -: month " + std::string(word.substr(0, 2)) + " has no day " +
                         std::string(word.substr(2, 2)));
    }
    return std::string(word);
}

Standard standard(std::string_view word) {
    if (word == "bell202") return Standard::Bell202;
    if (word == "v23") return Standard::V23;
    if (word == "dtmf") return Standard::Dtmf;
    throw ValueError("the standard must be bell202, v23 or dtmf");
}

std::string callNumber(std::string_view word) {
    if (word == "private") return "P";
    if (word == "unavailable") return "O";
    if (!word.empty() && word.size() <= kMaxNumber && allOf(word, "0123456789")) {
        return std::string(word);
    }
    throw ValueError("the number must be 1 to 20 digits, private or unavailable");
}

std::string callName(std::string_view utf8, Standard standard) {
    // Comes before the DTMF test, so that leaving the name out is accepted for every standard.
    if (utf8.empty()) return {};
    if (standard == Standard::Dtmf) throw ValueError("DTMF caller ID carries no name");
    for (const char c : utf8) {
        // The cast keeps UTF-8 bytes from 0x80 up, negative where char is signed, from counting as
        // control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            throw ValueError("the name must not hold a control character");
        }
    }
    std::string cp936;
    // The limit applies to the converted bytes: 25 Chinese characters of two bytes each fit,
    // although they take 75 bytes in UTF-8.
    if (!qztext::utf8ToCp936Strict(utf8, cp936) || cp936.size() > kMaxNameBytes) {
        throw ValueError("the name must be UTF-8 that fits 50 bytes of code page 936");
    }
    return cp936;
}

std::string dialKeys(std::string_view word) {
    std::string keys(word);
    // Upper case comes first, so the check below needs only A-D: "1a#" becomes "1A#".
    for (char& k : keys) {
        if (k >= 'a' && k <= 'd') k = static_cast<char>(k - 'a' + 'A');
    }
    if (keys.empty() || keys.size() > kMaxKeys || !allOf(keys, "0123456789*#ABCD")) {
        throw ValueError("the keys must be 1 to 64 of 0-9 * # A-D");
    }
    return keys;
}

int dialTiming(std::string_view word, const char* what) { return static_cast<int>(whole(word, what, 10, 5000)); }

double toneHz(std::string_view word) { return real(word, "the frequency", 20, 3800); }

int toneMs(std::string_view word) { return static_cast<int>(whole(word, "the length", 1, 3600000)); }

double toneDbm0(std::string_view word) { return real(word, "the level", -90, 3); }

// -200 lies below the -90 that a typed level can reach, so "off" cannot be confused with one.
double noiseDbm0(std::string_view word) { return word == "off" ? -200.0 : real(word, "the level", -90, 0); }

std::string absolutePath(std::string_view path) {
    if (path.empty()) throw ValueError("missing argument: PATH");
    // Looks at the text alone; whether the file exists is not asked here.
    if (path.front() != '/') throw ValueError("the path must be absolute");
    return std::string(path);
}

const std::vector<std::string>& lineProfileNames() {
    static const std::vector<std::string> names{"cn", "us", "uk", "de", "nl"};
    return names;
}

std::string lineProfile(std::string_view word) {
    for (const std::string& name : lineProfileNames()) {
        if (word == name) return name;
    }
    throw ValueError("the profile must be cn, us, uk, de or nl");
}

double lossDb(std::string_view word) { return real(word, "the loss", -20, 120); }

std::string networkTone(std::string_view word) {
    for (const char* name : {"dial", "ringback", "busy", "congestion", "off"}) {
        if (word == name) return std::string(word);
    }
    throw ValueError("the network's tone must be dial, ringback, busy, congestion or off");
}

}  // namespace qzbox::protocol
