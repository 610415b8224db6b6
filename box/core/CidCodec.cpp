// SPDX-License-Identifier: Apache-2.0
#include "CidCodec.h"

#include "CodePage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qzbox {

namespace {

// Message types. SDMF is Bell's alone (GR-30-CORE); ETSI EN 300 659-3 has
// call set-up 0x80 (Bell's MDMF has the same code and layout) and no 0x04.
constexpr std::uint8_t kSdmf = 0x04;
constexpr std::uint8_t kMdmf = 0x80;
constexpr std::uint8_t kFieldTime = 0x01;
constexpr std::uint8_t kFieldNumber = 0x02;
constexpr std::uint8_t kFieldNumberAbsent = 0x04;
constexpr std::uint8_t kFieldName = 0x07;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Drops everything but ASCII digits: "555-0100" gives "5550100".
std::string digitsOf(std::string_view s) {
    std::string out;
    for (char c : s)
        if (isDigit(c)) out.push_back(c);
    return out;
}

// 'P' private, 'O' unavailable, 0 a real number.
char absenceOf(const std::string& number) {
    if (number == "P" || number == "p") return 'P';
    // Any text without a digit, the empty one included, counts as unavailable.
    if (digitsOf(number).empty()) return 'O';
    return 0;
}

std::string absenceText(char reason) { return reason == 'P' ? absencePrivateText() : absenceUnavailableText(); }

// A malformed time gives way to the fallback; if that is malformed too, the result is empty.
std::string stampOrClock(std::string_view given, std::string_view fallback) {
    std::string f = formatStamp(given);
    return f.empty() ? formatStamp(fallback) : f;
}

}  // namespace

std::string absencePrivateText() {
    // Converted once, on first use; callers get a copy.
    static const std::string text = qztext::utf8ToCp936("私人号码");
    return text;
}

std::string absenceUnavailableText() {
    static const std::string text = qztext::utf8ToCp936("号码不可用");
    return text;
}

// Returns the longest start of text that leaves one byte of bufferSize free for a terminator and
// splits no character. With bufferSize 4 and two double-byte characters, the limit is 3, the
// second would end at 4, and only the first is kept.
std::string fitCp936(std::string_view text, std::size_t bufferSize) {
    if (bufferSize == 0) return {};
    const std::size_t limit = bufferSize - 1;
    std::size_t pos = 0;
    std::size_t fits = 0;
    while (pos < text.size()) {
        const auto b = static_cast<unsigned char>(text[pos]);
        std::size_t len = 1;
        if (b >= 0x81 && b <= 0xFE && pos + 1 < text.size()) {
            const auto b2 = static_cast<unsigned char>(text[pos + 1]);
            // A digit as second byte marks a four-byte GB18030 character. A second byte that fits
            // neither form leaves the lead byte to count as one on its own.
            if (b2 >= 0x30 && b2 <= 0x39)
                len = 4;
            else if (b2 >= 0x40 && b2 <= 0xFE && b2 != 0x7F)
                len = 2;
        } else if (b >= 0x81 && b <= 0xFE) {
            break;  // a lead byte whose trail is missing
        }
        if (pos + len > text.size() || pos + len > limit) break;
        pos += len;
        fits = pos;
    }
    return std::string(text.substr(0, fits));
}

void copyCp936(std::string_view text, char* buf, std::size_t size) {
    if (buf == nullptr || size == 0) return;
    const std::string fitted = fitCp936(text, size);
    // fitCp936() stays below size, so there is room for the terminator.
    std::memcpy(buf, fitted.data(), fitted.size());
    buf[fitted.size()] = '\0';
}

std::string clockStamp(std::uint64_t samples) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const std::uint64_t minutes = samples / (8000ULL * 60ULL);
    // The calendar has 365 days and then starts over, which also keeps the month loop inside
    // kDays: day 364 ends as 31 December. Minute 44701 is day 31, 01:01, and so gives "02010101".
    int dayOfYear = static_cast<int>((minutes / (24 * 60)) % 365);
    const int hour = static_cast<int>((minutes / 60) % 24);
    const int minute = static_cast<int>(minutes % 60);
    int month = 0;
    while (dayOfYear >= kDays[month]) dayOfYear -= kDays[month++];
    char out[32];
    std::snprintf(out, sizeof out, "%02d%02d%02d%02d", month + 1, dayOfYear + 1, hour, minute);
    return out;
}

std::string formatStamp(std::string_view s) {
    // Checks the shape only, not whether month or hour are in range: "03051407" becomes "03-05
    // 14:07".
    if (s.size() != 8 || !std::all_of(s.begin(), s.end(), isDigit)) return {};
    std::string out;
    out.reserve(11);
    out.append(s.substr(0, 2)).append("-").append(s.substr(2, 2)).append(" ");
    out.append(s.substr(4, 2)).append(":").append(s.substr(6, 2));
    return out;
}

// Writes a type byte, a length byte and the body to out and returns the bytes used, or 0 if
// capacity is below 16. No checksum is added.
std::size_t buildFskMessage(const CallerId& id, std::string_view stamp, std::uint8_t* out, std::size_t capacity,
                            CidStandard standard, CidLimits limits) {
    const char reason = absenceOf(id.number);
    // An absent number is sent as its one reason letter.
    const std::string number = reason ? std::string(1, reason) : digitsOf(id.number);
    // The extra 1 makes up for the terminator byte that fitCp936() holds back.
    const std::string name = fitCp936(id.name, std::min<std::size_t>(limits.nameBytes, 64) + 1);
    std::size_t len = 2;
    auto put = [&](std::string_view bytes) {
        const std::size_t n = std::min(bytes.size(), capacity - len);
        std::memcpy(out + len, bytes.data(), n);
        len += n;
    };
    auto field = [&](std::uint8_t type, std::string_view body) {
        // A field that doesn't fit is left out whole, so the message stays well formed.
        if (len + 2 + body.size() > capacity) return;
        out[len++] = type;
        out[len++] = static_cast<std::uint8_t>(body.size());
        put(body);
    };
    // Comes before the first write to out; the helpers above count on len never being past
    // capacity.
    if (capacity < 16) return 0;
    const std::string number20 = number.substr(0, std::min<std::size_t>(limits.numberDigits, 20));
    // The simple form has no place for a name or a reason, so it serves only a real number without
    // a name, and only under Bell202.
    if (name.empty() && !reason && standard == CidStandard::Bell202) {
        out[0] = kSdmf;
        put(stamp.substr(0, 8));
        put(number20);
    } else {
        out[0] = kMdmf;
        field(kFieldTime, stamp.substr(0, 8));
        field(reason ? kFieldNumberAbsent : kFieldNumber, number20);
        if (!name.empty()) field(kFieldName, name);
    }
    // Filled in last, when the body's size is known: 8 bytes of time and 7 digits give 15, and 17
    // is returned. The caps of 20 digits and 64 name bytes keep it within one byte.
    out[1] = static_cast<std::uint8_t>(len - 2);
    return len;
}

std::string buildDtmfMessage(const CallerId& id, CidLimits limits) {
    switch (absenceOf(id.number)) {
    case 'P': return "B10C";
    case 'O': return "B00C";
    // "555-0100" goes out as "A5550100C".
    default: return "A" + digitsOf(id.number).substr(0, std::min<std::size_t>(limits.numberDigits, 20)) + "C";
    }
}

std::optional<CallerId> parseFskMessage(const std::uint8_t* msg, std::size_t len, std::string_view stamp) {
    // The length byte must match exactly, so a cut message or one with bytes to spare is refused.
    if (msg == nullptr || len < 2 || msg[1] + 2U != len) return std::nullopt;
    const auto text = [&](std::size_t at, std::size_t n) {
        return std::string(reinterpret_cast<const char*>(msg + at), n);
    };
    CallerId id;
    if (msg[0] == kSdmf) {
        // Header, the 8 bytes of time and at least one byte of number.
        if (len < 2 + 8 + 1) return std::nullopt;
        id.time = stampOrClock(text(2, 8), stamp);
        const std::string number = text(10, len - 10);
        if (number == "P" || number == "O")
            id.number = absenceText(number[0]);
        else
            id.number = number;
        return id;
    }
    if (msg[0] != kMdmf) return std::nullopt;  // message waiting and the like carry no caller
    std::string time;
    bool any = false;
    for (std::size_t pos = 2; pos + 2 <= len;) {
        const std::uint8_t type = msg[pos];
        const std::size_t n = msg[pos + 1];
        pos += 2;
        // A field that claims more bytes than are left spoils the whole message, not just itself.
        if (pos + n > len) return std::nullopt;
        switch (type) {
        case kFieldTime: time = text(pos, n); break;
        case kFieldNumber:
            id.number = text(pos, n);
            any = true;
            break;
        case kFieldNumberAbsent:
            // An empty reason field is read as unavailable.
            id.number = absenceText(n > 0 ? static_cast<char>(msg[pos]) : 'O');
            any = true;
            break;
        case kFieldName:
            id.name = text(pos, n);
            any = true;
            break;
        // Unknown fields are stepped over by their length.
        default: break;
        }
        pos += n;
    }
    // A time alone names no caller; a number, a reason or a name must have been there.
    if (!any) return std::nullopt;
    // Done after the loop because the time field may stand anywhere in the message, or be missing.
    id.time = stampOrClock(time, stamp);
    return id;
}

std::optional<CallerId> parseDtmfMessage(std::string_view msg, std::string_view stamp) {
    // Only whole messages of the known shapes: keys heard on the line that
    // merely end in '#' or 'C' are no caller.
    const auto allDigits = [](std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), isDigit); };
    CallerId id;
    // These messages carry no time of their own, so the stamp passed in supplies it.
    id.time = formatStamp(stamp);
    if (msg == "B10C" || msg == "D1#") {
        id.number = absenceText('P');
        return id;
    }
    if (msg == "B00C" || msg == "D2#" || msg == "D3#") {
        // "D2#" international, "D3#" technical: both unavailable here.
        id.number = absenceText('O');
        return id;
    }
    // Two characters at least, so that something is left to look at once the end code is removed.
    if (msg.size() < 2 || (msg.back() != '#' && msg.back() != 'C')) return std::nullopt;
    const char end = msg.back();
    msg.remove_suffix(1);
    // "A5550100C" and "5550100#" both give 5550100, while "5550100C" is refused.
    if (msg.front() == 'A' || msg.front() == 'D')
        msg.remove_prefix(1);
    else if (end != '#')
        return std::nullopt;  // only the '#' form comes without a start code
    // Also refuses an empty number, as in "A#", and any letter left among the digits.
    if (!allDigits(msg)) return std::nullopt;
    id.number = std::string(msg);
    return id;
}

}  // namespace qzbox
