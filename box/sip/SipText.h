// SPDX-License-Identifier: Apache-2.0
#pragma once
// The SIP line's reading of outside text, as pure functions: who is calling
// (from an INVITE's identity headers), keys sent as SIP INFO and the
// password file's content. No sockets, no
// clock, no libre: everything here is a caller's bytes in, a value or a
// sentence out, so that each rule is tested and fuzzed on its own.

#include "BoxCore.h"
#include "SipAddress.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qzbox::sip::text {

// What the caller-ID message carries: a number of up to 20 digits, a name
// of up to 50 bytes of code page 936.
inline constexpr std::size_t kMaxNumberDigits = 20;
inline constexpr std::size_t kMaxNameBytes = 50;

// ---------------------------------------------------------------- caller

enum class Presentation : std::uint8_t {
    Number,       // a number to show
    Withheld,     // the caller asked for privacy (private)
    Unavailable,  // nothing usable (out of area)
};

struct CallerIdentity {
    Presentation presentation = Presentation::Unavailable;
    // Number only: an optional '+' and 1 to kMaxNumberDigits digits, with
    // the URI's visual separators gone.
    std::string number;
    // UTF-8, quoting undone, free of control characters (C0, DEL, C1, bidi
    // overrides), trimmed, and cut at a whole character so that its code
    // page 936 form fits kMaxNameBytes. Empty when withheld.
    std::string name;
};

// The identity headers of an INVITE, each as the text after "Name:", in
// the order received. A header given more than once takes one entry each;
// an entry may itself be a comma list (name-addr values are split outside
// quotes and angle brackets). Views must outlive the call only.
struct IdentityHeaders {
    std::vector<std::string_view> assertedIdentity;  // P-Asserted-Identity
    std::vector<std::string_view> remotePartyId;     // Remote-Party-ID
    std::vector<std::string_view> privacy;           // Privacy
    std::string_view from;                           // From
};

// The caller as the line should show it. The number comes from the first
// P-Asserted-Identity value that holds one (sip:, sips: or tel:), else from
// a Remote-Party-ID of the calling party (screen=yes before the others),
// else from From. The name is that source's display name, else the first
// other one. Withheld when Privacy names id, user or header, a calling
// party's Remote-Party-ID says privacy=full or uri, or From or the identity
// chosen is anonymous (user "anonymous", host "anonymous.invalid" or display
// name "Anonymous"): privacy wins over any header that would show more.
// privacy=name drops every name. A user part that is no telephone number
// (letters, over 20 digits) gives no number.
CallerIdentity callerIdentity(const IdentityHeaders& headers);

// For BoxCore::call: the number as "P" (withheld), "O" (unavailable) or its
// digits without '+'; the name in code page 936.
CallerId lineCallerId(const CallerIdentity& id);

// Quotes, backslash escapes and control characters undone from a display
// name as it stands in a header (quoted-string or tokens); the result is as
// CallerIdentity::name.
std::string displayName(std::string_view raw);

// UTF-8 with every control character (C0, DEL, C1, bidi overrides and
// isolates) and every byte that is not part of a well-formed sequence
// removed, so that it can go to a terminal or the line as it is.
std::string cleanUtf8(std::string_view text);

// ---------------------------------------------------------------- INFO

// Key lengths that can be played: shorter ones are lengthened so that a
// receiver can hear them, longer ones cut short.
inline constexpr int kMinKeyMs = 40;
inline constexpr int kMaxKeyMs = 1000;
// A dtmf-relay body without Duration, and application/dtmf.
inline constexpr int kDefaultKeyMs = 250;

enum class InfoKind : std::uint8_t { DtmfRelay, Dtmf };

// application/dtmf-relay or application/dtmf from a Content-Type value
// (case-insensitive, parameters ignored); nullopt for anything else.
std::optional<InfoKind> infoKind(std::string_view contentType);

struct KeyPress {
    char key = 0;   // 0-9 * # A-D
    int event = 0;  // RFC 4733's number for it: 0-9, 10 '*', 11 '#', 12-15 A-D
    int ms = kDefaultKeyMs;
};

// A key from an INFO body: dtmf-relay lines "Signal=K" (exactly once) and
// optionally "Duration=MS" (1-5 digits, clamped to kMinKeyMs..kMaxKeyMs),
// other keys ignored; application/dtmf the key alone. Spaces around values
// and a trailing line end are allowed; anything else gives nullopt.
std::optional<KeyPress> infoKey(InfoKind kind, std::string_view body);

// Key <-> RFC 4733 event number; -1 / 0 when not a key.
int keyEvent(char key);
char eventKey(int event);

// ---------------------------------------------------------------- addresses

// The peer's URI and the listen address: SipAddress.h, which attach's
// words and qzline read them with too.
using sip::HostPort;
using sip::hostPortText;
using sip::hostText;
using sip::parseListenAddress;
using sip::parsePeerUri;
using sip::PeerUri;

// ---------------------------------------------------------------- password

// The file is read up to this many bytes; more than kMaxPasswordFileBytes
// read means it is too big.
inline constexpr std::size_t kMaxPasswordFileBytes = 1024;

// The password from the password file's bytes (at least its first
// kMaxPasswordFileBytes + 1, when it has them): its first line, up to CR or
// LF. Empty with why set (a sentence of its own for each) when the file is
// over 1 KiB, holds a NUL, or its first line is empty.
std::string passwordFromFile(std::string_view bytes, std::string& why);

}  // namespace qzbox::sip::text
