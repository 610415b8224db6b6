// SPDX-License-Identifier: Apache-2.0
#include "SipText.h"

#include "CodePage.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>

namespace qzbox::sip::text {
namespace {

// Turns SIP header text, INFO bodies and a password file into checked values for the line. For a
// caller, callerIdentity() splits the headers into values, identityOf() takes each apart, the
// first usable number in a fixed order of sources wins, and lineCallerId() reduces the result to
// what the line sends. For a key, infoKind() decides how infoKey() reads the body. Nothing is kept
// between calls, and the helpers' views point into the caller's text, which must outlive them.
// Malformed input gives an empty value or nullopt, or is left out.
constexpr std::string_view kLws = " \t\r\n";
// A key's place here is its telephone event number ('0' is 0, '*' 10, '#' 11, 'A' 12, 'D' 15), so
// the order must stay.
constexpr std::string_view kKeys = "0123456789*#ABCD";

bool startsNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && equalNoCase(s.substr(0, prefix.size()), prefix);
}

std::string_view trim(std::string_view s, std::string_view what = kLws) {
    const auto first = s.find_first_not_of(what);
    // With nothing to keep the result is empty; past this test find_last_not_of() is sure to find
    // something.
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(what) - first + 1);
}

// %HH undone; a stray '%' stays as it is.
std::string percentDecoded(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Both digits must be there: "%41" becomes 'A' (4 * 16 + 1 = 65). The output is not read
        // again, so "%2541" gives "%41" and no more.
        if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// A header's comma list, split outside quoted strings and angle brackets.
std::vector<std::string_view> splitValues(std::string_view value) {
    std::vector<std::string_view> out;
    bool quoted = false;
    bool angled = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (quoted) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                quoted = false;
        } else if (c == '"' && !angled) {
            // Only outside angle brackets: a stray quote within a URI would otherwise hide every
            // later comma.
            quoted = true;
        } else if (c == '<') {
            angled = true;
        } else if (c == '>') {
            angled = false;
        } else if (c == ',' && !angled) {
            out.push_back(value.substr(start, i - start));
            start = i + 1;
        }
    }
    // The last piece has no comma after it. An empty header thus gives one empty value, from which
    // identityOf() reads neither name nor number.
    out.push_back(value.substr(start));
    return out;
}

// One name-addr or addr-spec taken apart: the display name as it stands,
// the URI, and the header parameters after it.
struct NameAddr {
    std::string_view display;
    std::string_view uri;
    std::string_view params;
};

// For example, "Ann" <sip:20@h;x=1>;party=calling gives the display "Ann" with its quotes, the URI
// sip:20@h;x=1 and the params ;party=calling. What stands inside the brackets stays with the URI.
NameAddr splitNameAddr(std::string_view v) {
    NameAddr out;
    v = trim(v);
    std::size_t i = 0;
    if (!v.empty() && v[0] == '"') {
        // A quoted name is passed over first, so that a '<' inside it is not taken for the start
        // of the URI.
        for (i = 1; i < v.size(); ++i) {
            if (v[i] == '\\')
                ++i;
            else if (v[i] == '"')
                break;
        }
        // Steps past the closing quote. When the quote is never closed, or the text ends in a
        // backslash, i is already at or beyond the end, and min() brings it back into range for
        // the substr() and find() that follow.
        i = std::min(i + 1, v.size());
        out.display = v.substr(0, i);
    }
    const auto open = v.find('<', i);
    if (open != std::string_view::npos) {
        if (out.display.empty()) out.display = trim(v.substr(0, open));
        const auto close = v.find('>', open);
        // Without a '>' the rest is the URI and there are no parameters.
        const auto end = close == std::string_view::npos ? v.size() : close;
        out.uri = trim(v.substr(open + 1, end - open - 1));
        if (close != std::string_view::npos) out.params = v.substr(close + 1);
        return out;
    }
    // addr-spec: whatever follows ';' is the header's parameters.
    const std::string_view rest = trim(v.substr(i));
    const auto semi = rest.find(';');
    // sip:20@h;tag=7 gives the URI sip:20@h and the params ;tag=7; with no ';' the whole rest is
    // the URI.
    out.uri = trim(rest.substr(0, semi));
    if (semi != std::string_view::npos) out.params = rest.substr(semi);
    return out;
}

// The value of a ;name=value parameter (quotes taken off), or nullopt.
std::optional<std::string> param(std::string_view params, std::string_view name) {
    std::size_t at = 0;
    while (at < params.size()) {
        const auto semi = params.find(';', at);
        const std::string_view item = trim(params.substr(at, semi == std::string_view::npos ? semi : semi - at));
        at = semi == std::string_view::npos ? params.size() : semi + 1;
        const auto eq = item.find('=');
        // The text starts with ';', so the first item is empty and matches no name.
        if (!equalNoCase(trim(item.substr(0, eq)), name)) continue;
        // Present without a value: an empty string, to be told from nullopt, which means absent.
        if (eq == std::string_view::npos) return std::string();
        // Lower case, so callers can compare with "calling", "full" or "yes" directly.
        return lowerText(trim(trim(item.substr(eq + 1)), "\""));
    }
    return std::nullopt;
}

// What one identity value says.
struct Identity {
    // Set by the name or user "anonymous" in any case, or the host anonymous.invalid.
    bool anonymous = false;
    bool withholds = false;  // RPID privacy=full or uri
    bool dropsName = false;  // RPID privacy=name
    std::string number;      // empty: none usable
    std::string name;
};

// '+' and digits from a telephone number's text with visual separators;
// empty for anything else, or more digits than the message carries.
std::string numberOf(std::string_view user) {
    std::string out;
    std::size_t digits = 0;
    for (std::size_t i = 0; i < user.size(); ++i) {
        const char c = user[i];
        if (c >= '0' && c <= '9') {
            out.push_back(c);
            ++digits;
        } else if (c == '+' && i == 0) {
            // A '+' counts only as the first character; anywhere else it falls through to the
            // refusal below.
            out.push_back(c);
        } else if (c != '-' && c != '.' && c != '(' && c != ')') {
            // One foreign character refuses the whole text, so a user name such as "20a" does not
            // turn into number 20.
            return {};
        }
    }
    // The '+' is not counted against the limit. "+49(30)12-34" gives "+49301234", eight digits.
    if (digits == 0 || digits > kMaxNumberDigits) return {};
    return out;
}

Identity identityOf(std::string_view value) {
    Identity id;
    const NameAddr na = splitNameAddr(value);
    id.name = displayName(na.display);
    if (equalNoCase(id.name, "anonymous")) id.anonymous = true;
    std::string_view uri = na.uri;
    std::string_view user;
    std::string_view host;
    if (startsNoCase(uri, "tel:")) {
        user = uri.substr(4);
        // Cuts the parameters: "tel:+49-30;ext=1" leaves "+49-30", from which numberOf() makes
        // "+4930".
        user = user.substr(0, user.find(';'));
    } else if (startsNoCase(uri, "sip:") || startsNoCase(uri, "sips:")) {
        uri = uri.substr(uri.find(':') + 1);
        const auto at = uri.find('@');
        std::string_view hostport = uri;
        if (at != std::string_view::npos) {
            user = uri.substr(0, at);
            // For "20:pw;x" the user is "20".
            user = user.substr(0, user.find_first_of(":;"));  // no password, no user parameters
            hostport = uri.substr(at + 1);
        }
        // The host is only compared with anonymous.invalid, so port, parameters and headers are
        // cut off.
        host = hostport.substr(0, hostport.find_first_of(":;?"));
    } else {
        // The name, and anonymity read from it, still count.
        return id;  // no URI we read: no number
    }
    // Decoded after the cuts, so an escaped ';' or '@' in the user is not taken for a delimiter.
    const std::string decoded = percentDecoded(user);
    if (equalNoCase(decoded, "anonymous") || equalNoCase(host, "anonymous.invalid")) id.anonymous = true;
    id.number = numberOf(decoded);
    return id;
}

// One matching token in any Privacy header is enough: "critical; id" withholds, "none" does not.
bool privacyWithholds(const std::vector<std::string_view>& values) {
    for (const std::string_view header : values) {
        std::size_t at = 0;
        // A header ending in a separator puts at on its size; substr() allows that and gives an
        // empty last token.
        while (at <= header.size()) {
            const auto end = header.find_first_of(";,", at);
            const std::string_view token = trim(header.substr(at, end == std::string_view::npos ? end : end - at));
            if (equalNoCase(token, "id") || equalNoCase(token, "user") || equalNoCase(token, "header")) return true;
            if (end == std::string_view::npos) break;
            at = end + 1;
        }
    }
    return false;
}

// The bytes of one well-formed UTF-8 character at s[i], or 0.
std::size_t utf8Length(std::string_view s, std::size_t i, char32_t& cp) {
    // Read as unsigned: where char is signed, bytes from 0x80 up would be negative and fail the
    // range tests.
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    std::size_t len = 0;
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    // 0xC0 and 0xC1 could only begin overlong forms, so two-byte characters start at 0xC2.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // A character cut off at the end of the text counts as malformed.
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        // Each further byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC. After a 0 result cp
        // may hold such a partial value, so callers must test the length first.
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and beyond U+10FFFF.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return len;
}

// Besides the control codes and the line and paragraph separators, this covers the bidirectional
// marks, overrides and isolates, which draw nothing but can change the order in which a name is
// shown.
bool isControl(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F || cp == 0x2028 ||
           cp == 0x2029 || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

// The longest whole-character prefix whose code page 936 form fits.
std::string fitName(std::string_view utf8) {
    std::string out;
    std::size_t bytes = 0;
    std::size_t i = 0;
    while (i < utf8.size()) {
        char32_t cp = 0;
        const std::size_t len = utf8Length(utf8, i, cp);
        // Each character is converted by itself, so the limit counts code page 936 bytes, not
        // UTF-8 ones, and the cut never falls inside a character.
        std::string cp936;
        if (len == 0 || !qztext::utf8ToCp936Strict(utf8.substr(i, len), cp936) || cp936.empty()) {
            // One byte on from a malformed one, or past the whole character when the code page
            // lacks it.
            i += len == 0 ? 1 : len;  // cannot be shown: left out
            continue;
        }
        // Stops rather than skips: a shorter character further on would otherwise be joined to the
        // prefix across a gap.
        if (bytes + cp936.size() > kMaxNameBytes) break;
        bytes += cp936.size();
        out.append(utf8.substr(i, len));
        i += len;
    }
    // The cut can leave a space at the end.
    return std::string(trim(out, " "));
}

}  // namespace

std::string cleanUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp = 0;
        const std::size_t len = utf8Length(text, i, cp);
        if (len == 0) {
            // Moving on a single byte finds the next good character again: 'A', 0xFF, 'B' gives
            // "AB".
            ++i;
            continue;
        }
        if (!isControl(cp)) out.append(text.substr(i, len));
        i += len;
    }
    return out;
}

// A quoted name ends at its closing quote and has its escapes undone; a bare one is taken as
// tokens. callerIdentity() gets its names from here by way of identityOf().
std::string displayName(std::string_view raw) {
    raw = trim(raw);
    std::string name;
    if (!raw.empty() && raw[0] == '"') {
        for (std::size_t i = 1; i < raw.size(); ++i) {
            // A backslash as the very last character escapes nothing and is kept as it stands.
            if (raw[i] == '\\' && i + 1 < raw.size()) {
                name.push_back(raw[++i]);
            } else if (raw[i] == '"') {
                break;
            } else {
                name.push_back(raw[i]);
            }
        }
    } else {
        // Tokens: each run of white space is one space.
        for (const char c : raw) {
            if (kLws.find(c) != std::string_view::npos) {
                if (!name.empty() && name.back() != ' ') name.push_back(' ');
            } else {
                name.push_back(c);
            }
        }
    }
    // Cleaned after the escapes are undone, so that a control character behind a backslash is
    // dropped too.
    return std::string(trim(cleanUtf8(name), " "));
}

// Sources are ranked P-Asserted-Identity, then Remote-Party-ID with screen=yes, then the other
// Remote-Party-ID values, then From. A wish for privacy is tested before any number is chosen.
CallerIdentity callerIdentity(const IdentityHeaders& headers) {
    std::vector<Identity> sources;
    for (const std::string_view header : headers.assertedIdentity) {
        for (const std::string_view v : splitValues(header)) sources.push_back(identityOf(v));
    }
    // The calling party's Remote-Party-ID, screened ones first.
    std::vector<Identity> screened;
    std::vector<Identity> unscreened;
    bool nameHidden = false;
    bool numberHidden = false;
    for (const std::string_view header : headers.remotePartyId) {
        for (const std::string_view v : splitValues(header)) {
            const NameAddr na = splitNameAddr(v);
            const auto party = param(na.params, "party");
            // A value without a party parameter is taken for the calling party's.
            if (party && *party != "calling") continue;
            Identity id = identityOf(v);
            const auto privacy = param(na.params, "privacy");
            id.withholds = privacy && (*privacy == "full" || *privacy == "uri");
            // "full" hides both name and number, "uri" the number only, "name" the name only.
            id.dropsName = privacy && (*privacy == "full" || *privacy == "name");
            // Gathered over all the values, so that what one hides is not filled in from another
            // source.
            nameHidden = nameHidden || id.dropsName;
            numberHidden = numberHidden || id.withholds;
            const auto screen = param(na.params, "screen");
            (screen && *screen == "yes" ? screened : unscreened).push_back(std::move(id));
        }
    }
    sources.insert(sources.end(), screened.begin(), screened.end());
    sources.insert(sources.end(), unscreened.begin(), unscreened.end());
    const Identity from = identityOf(headers.from);
    sources.push_back(from);

    CallerIdentity out;
    // An anonymous From withholds the call even when an asserted identity carries a number. The
    // result then holds neither number nor name.
    if (privacyWithholds(headers.privacy) || from.anonymous || numberHidden) {
        out.presentation = Presentation::Withheld;
        return out;
    }
    const Identity* chosen = nullptr;
    for (const Identity& s : sources) {
        // Reached only for sources ahead of the first number; those ranked after it are not asked.
        if (s.anonymous || s.withholds) {
            out.presentation = Presentation::Withheld;
            return out;
        }
        if (!s.number.empty()) {
            // The pointer stays good because sources no longer grows.
            chosen = &s;
            break;
        }
    }
    if (chosen != nullptr) {
        out.presentation = Presentation::Number;
        out.number = chosen->number;
        // With privacy=name the number is still shown, without its name.
        if (!chosen->dropsName) out.name = chosen->name;
    }
    // The chosen source may have a number but no name. The first source with a name then gives it,
    // even one without a number, unless a Remote-Party-ID asked to hide the name.
    if (out.name.empty() && !nameHidden) {
        for (const Identity& s : sources) {
            if (!s.dropsName && !s.name.empty()) {
                out.name = s.name;
                break;
            }
        }
    }
    out.name = fitName(out.name);
    return out;
}

CallerId lineCallerId(const CallerIdentity& id) {
    CallerId out;
    switch (id.presentation) {
    // Returns at once, so no name goes out with a withheld number.
    case Presentation::Withheld: out.number = "P"; return out;
    case Presentation::Unavailable: out.number = "O"; break;
    case Presentation::Number:
        for (const char c : id.number) {
            // The line carries digits only: "+4930" is sent as "4930".
            if (c >= '0' && c <= '9') out.number.push_back(c);
        }
        // A number without a digit is shown like an unavailable one.
        if (out.number.empty()) out.number = "O";
        break;
    }
    std::string cp936;
    // A name that cannot be converted whole, or is too long, is left empty; names from
    // callerIdentity() have already been cut to fit.
    if (qztext::utf8ToCp936Strict(id.name, cp936) && cp936.size() <= kMaxNameBytes) out.name = cp936;
    return out;
}

// ---------------------------------------------------------------- INFO

std::optional<InfoKind> infoKind(std::string_view contentType) {
    // Parameters after ';' play no part in the choice.
    const std::string_view type = trim(contentType.substr(0, contentType.find(';')));
    const auto slash = type.find('/');
    if (slash == std::string_view::npos || !equalNoCase(trim(type.substr(0, slash)), "application")) {
        return std::nullopt;
    }
    const std::string_view sub = trim(type.substr(slash + 1));
    if (equalNoCase(sub, "dtmf-relay")) return InfoKind::DtmfRelay;
    if (equalNoCase(sub, "dtmf")) return InfoKind::Dtmf;
    return std::nullopt;
}

// Lower-case a to d count as A to D; -1 means no such key.
int keyEvent(char key) {
    if (key >= 'a' && key <= 'd') key = static_cast<char>(key - 'a' + 'A');
    const auto at = key == 0 ? std::string_view::npos : kKeys.find(key);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// The inverse of keyEvent(), and 0 outside 0 to 15; the bound must match the length of kKeys.
char eventKey(int event) { return event >= 0 && event < 16 ? kKeys[static_cast<std::size_t>(event)] : 0; }

std::optional<KeyPress> infoKey(InfoKind kind, std::string_view body) {
    constexpr std::size_t kMaxBody = 1024;
    constexpr std::string_view kBlank = " \t";
    if (body.size() > kMaxBody) return std::nullopt;
    const auto keyOf = [](std::string_view v) -> std::optional<KeyPress> {
        // Exactly one character: a key given as an event number, such as "10" for '*', is refused.
        if (v.size() != 1 || keyEvent(v[0]) < 0) return std::nullopt;
        KeyPress k;
        k.event = keyEvent(v[0]);
        // Taken back from the event, so 'a' comes out as 'A' with event 12.
        k.key = eventKey(k.event);
        return k;
    };
    // Nothing outside printable ASCII but the line ends and tabs.
    for (const char c : body) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\r' && c != '\n' && c != '\t') || u >= 0x7F) return std::nullopt;
    }
    // This kind has no names or duration: the trimmed body is the key itself.
    if (kind == InfoKind::Dtmf) return keyOf(trim(body));

    std::optional<KeyPress> key;
    std::optional<int> ms;
    std::size_t at = 0;
    while (at < body.size()) {
        const auto end = body.find('\n', at);
        std::string_view line = body.substr(at, end == std::string_view::npos ? end : end - at);
        // The last line may lack its line end; at then goes to the end and stops the loop.
        at = end == std::string_view::npos ? body.size() : end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trim(line, kBlank);
        if (line.empty()) continue;
        const auto eq = line.find('=');
        // One line without '=' refuses the whole body, while a well-formed line with an unknown
        // name is passed over.
        if (eq == std::string_view::npos) return std::nullopt;
        const std::string_view name = trim(line.substr(0, eq), kBlank);
        const std::string_view value = trim(line.substr(eq + 1), kBlank);
        if (equalNoCase(name, "signal")) {
            // A second signal is refused rather than choosing between the two, as is a second
            // duration below.
            if (key) return std::nullopt;
            key = keyOf(value);
            if (!key) return std::nullopt;
        } else if (equalNoCase(name, "duration")) {
            if (ms || value.empty() || value.size() > 5 ||
                value.find_first_not_of("0123456789") != std::string_view::npos) {
                return std::nullopt;
            }
            int v = 0;
            // At most five digits get here, so v stays within 99999 and cannot overflow: "160"
            // goes 1, 16, 160.
            for (const char c : value) v = v * 10 + (c - '0');
            ms = v;
        }
    }
    if (!key) return std::nullopt;
    // The duration is brought into range, not refused. Without one, ms keeps KeyPress's default.
    if (ms) key->ms = std::clamp(*ms, kMinKeyMs, kMaxKeyMs);
    return key;
}

// ---------------------------------------------------------------- password

std::string passwordFromFile(std::string_view bytes, std::string& why) {
    // An empty result means failure, with the reason in why; on success why is empty.
    why.clear();
    if (bytes.size() > kMaxPasswordFileBytes) {
        why = "the password file is over 1 KiB: it must hold the password on its first line";
        return {};
    }
    // The whole file is searched, so a NUL after the first line refuses it as well.
    if (bytes.find('\0') != std::string_view::npos) {
        why = "the password file holds a NUL byte: it must be text";
        return {};
    }
    // Ends at the first CR or LF, whichever comes first. Spaces are kept, as they may belong to
    // the password.
    const std::string_view line = bytes.substr(0, bytes.find_first_of("\r\n"));
    if (line.empty()) {
        why = "the password file's first line is empty: it must hold the password";
        return {};
    }
    return std::string(line);
}

}  // namespace qzbox::sip::text
