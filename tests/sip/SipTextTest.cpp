// SPDX-License-Identifier: Apache-2.0
// SIP text read from outside: identities, INFO bodies, URIs, addresses and
// the password file's content.

#include "SipText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace qzbox::sip::text;

// ---------------------------------------------------------------- caller

struct IdentityCase {
    // Shown after each failed check, since the rows share one loop and a line number alone would
    // not tell which of them broke.
    const char* what;
    // One element per header occurrence; a single element may still hold a comma-separated list.
    // These are views, so a row built from a std::string needs that string to outlive the table.
    std::vector<std::string_view> pai;
    // A value with screen=yes beats an earlier one with screen=no (202 is taken over 201), and
    // party=called is passed over. privacy=full or privacy=uri withholds the caller even when a
    // PAI gives a number.
    std::vector<std::string_view> rpid;
    // Tokens are split at ';', trimmed and compared without regard to case, so "header; ID
    // ;critical" withholds as "id" does, while "none" leaves the number shown.
    std::vector<std::string_view> privacy;
    std::string_view from;
    // Expected results start here; the fields above are input.
    Presentation presentation;
    // Stays empty unless presentation is Number. Separators are dropped (+1-555-0100 becomes
    // +15550100) and escapes decoded first (%2B49%3930 becomes +49930). A '+' counts at the front
    // alone, and 20 digits is the longest number taken.
    std::string number;
    // Need not come from the value that gave the number: "Alice" <sip:alice@h>, <tel:+4930123>
    // joins Alice to +4930123, and a bare <tel:777> borrows From's name. It may be set when the
    // number is Unavailable, but is empty when Withheld.
    std::string name;
};

// Turns the enumerator into a word so that a failed comparison reads "withheld" against "number".
// The "?" after the switch is reached by a value outside the three enumerators; a new enumerator
// needs a case here, or its rows would compare as "?".
const char* presentationName(Presentation p) {
    switch (p) {
    case Presentation::Number: return "number";
    case Presentation::Withheld: return "withheld";
    case Presentation::Unavailable: return "unavailable";
    }
    return "?";
}

// Signs of a withheld caller are weighed before any number: an anonymous From hides the caller
// although a PAI carries +4930123. After that PAI, Remote-Party-ID and From are tried in turn, and
// a header without a usable number passes the search on to the next.
TEST(SipTextCaller, IdentityFromTheHeadersInTheirOrder) {
    // The oversized inputs are named locals declared ahead of the table because its rows keep
    // views into them; temporaries would be gone before the loop runs.
    const std::string hugeDigits(5000, '5');
    // The number behind 100000 bytes of name must still be found, so the cut to 50 bytes applies
    // to the name and not to the header being parsed.
    const std::string hugeName = "\"" + std::string(100000, 'x') + "\" <sip:123@h>";
    // The commas make a run of empty list entries between a value without a number and the one
    // with it. The search has to step over them all and still arrive at +4930123.
    const std::string hugePai = "<sip:alice@h>, " + std::string(200000, ',') + "<tel:+4930123>";
    // clang-format off
    const std::vector<IdentityCase> cases = {
        {"tel: PAI", {"<tel:+1-555-0100>"}, {}, {}, "<sip:u@h>", Presentation::Number, "+15550100", ""},
        {"tel: PAI without brackets, with its parameters", {"tel:+4930123;phone-context=x"}, {}, {},
         "<sip:u@h>", Presentation::Number, "+4930123", ""},
        {"sip: PAI with a display name", {"\"Alice Smith\" <sip:+4930123@pbx.example;user=phone>"}, {}, {},
         "\"Other\" <sip:999@h>", Presentation::Number, "+4930123", "Alice Smith"},
        {"sips: PAI, token display name", {"Bob  Jones <sips:5551234@h>"}, {}, {}, "<sip:u@h>",
         Presentation::Number, "5551234", "Bob Jones"},
        {"the first PAI value with a number wins",
         {"\"Alice\" <sip:alice@h>, <tel:+4930123>"}, {}, {}, "<sip:u@h>", Presentation::Number, "+4930123", "Alice"},
        {"PAI given twice", {"<sip:alice@h>", "\"Carol\" <tel:777>"}, {}, {}, "<sip:u@h>",
         Presentation::Number, "777", "Carol"},
        {"PAI's name missing: From's", {"<tel:777>"}, {}, {}, "\"Dave\" <sip:1@h>", Presentation::Number, "777",
         "Dave"},
        {"PAI before RPID before From", {"<sip:100@h>"}, {"<sip:200@h>;party=calling;screen=yes"}, {},
         "<sip:300@h>", Presentation::Number, "100", ""},
        {"RPID when PAI has no number", {"<sip:alice@h>"}, {"\"Eve\" <sip:200@h>;party=calling"}, {},
         "<sip:300@h>", Presentation::Number, "200", "Eve"},
        {"RPID screened before unscreened", {}, {"<sip:201@h>;screen=no", "<sip:202@h>;screen=yes"}, {},
         "<sip:300@h>", Presentation::Number, "202", ""},
        {"RPID of the called party is no caller", {}, {"<sip:203@h>;party=called"}, {}, "<sip:300@h>",
         Presentation::Number, "300", ""},
        {"RPID privacy=full", {}, {"\"Eve\" <sip:200@h>;privacy=full;screen=yes"}, {}, "<sip:300@h>",
         Presentation::Withheld, "", ""},
        {"RPID privacy=uri", {}, {"<sip:200@h>;privacy=uri"}, {}, "<sip:300@h>", Presentation::Withheld, "", ""},
        {"RPID privacy=full beside a PAI", {"<tel:+4930123>"}, {"<sip:200@h>;privacy=full"}, {}, "<sip:300@h>",
         Presentation::Withheld, "", ""},
        {"RPID privacy=name keeps the number, drops every name", {}, {"\"Eve\" <sip:200@h>;privacy=\"name\""}, {},
         "\"Frank\" <sip:300@h>", Presentation::Number, "200", ""},
        {"RPID privacy=off", {}, {"\"Eve\" <sip:200@h>;privacy=off"}, {}, "<sip:300@h>", Presentation::Number,
         "200", "Eve"},
        {"From alone", {}, {}, {}, "\"Gina\" <sip:5551234@h>;tag=abc", Presentation::Number, "5551234", "Gina"},
        {"From as an addr-spec", {}, {}, {}, "sip:5551234@h;tag=abc", Presentation::Number, "5551234", ""},
        {"Privacy: id", {"<tel:+4930123>"}, {}, {"id"}, "<sip:u@h>", Presentation::Withheld, "", ""},
        {"Privacy: id among others, any case", {"<tel:+4930123>"}, {}, {"header; ID ;critical"}, "<sip:u@h>",
         Presentation::Withheld, "", ""},
        {"Privacy: user", {}, {}, {"user"}, "<sip:123@h>", Presentation::Withheld, "", ""},
        {"Privacy: none shows", {}, {}, {"none"}, "<sip:123@h>", Presentation::Number, "123", ""},
        {"anonymous From", {}, {}, {}, "\"Anonymous\" <sip:anonymous@anonymous.invalid>;tag=1",
         Presentation::Withheld, "", ""},
        {"anonymous From despite a PAI", {"<tel:+4930123>"}, {}, {}, "<sip:anonymous@anonymous.invalid>",
         Presentation::Withheld, "", ""},
        {"Anonymous display name alone", {}, {}, {}, "\"anonymous\" <sip:123@h>", Presentation::Withheld, "", ""},
        {"anonymous host", {}, {}, {}, "<sip:x@Anonymous.Invalid>", Presentation::Withheld, "", ""},
        {"anonymous PAI", {"<sip:anonymous@anonymous.invalid>"}, {}, {}, "<sip:123@h>", Presentation::Withheld,
         "", ""},
        {"a user that is no number", {}, {}, {}, "\"Alice\" <sip:alice123@h>", Presentation::Unavailable, "",
         "Alice"},
        {"percent-encoded number", {}, {}, {}, "<sip:%2B49%3930@h>", Presentation::Number, "+49930", ""},
        {"number with user parameters", {}, {}, {}, "<sip:+4930123;isub=12@h;user=phone>", Presentation::Number,
         "+4930123", ""},
        {"a password in the URI is left out", {}, {}, {}, "<sip:123:secret@h>", Presentation::Number, "123", ""},
        {"20 digits", {}, {}, {}, "<sip:12345678901234567890@h>", Presentation::Number, "12345678901234567890", ""},
        {"21 digits are no number", {}, {}, {}, "<sip:123456789012345678901@h>", Presentation::Unavailable, "",
         ""},
        {"'+' inside a number", {}, {}, {}, "<sip:12+34@h>", Presentation::Unavailable, "", ""},
        {"other scheme", {"<mailto:a@b>"}, {}, {}, "<urn:x>", Presentation::Unavailable, "", ""},
        {"no headers at all", {}, {}, {}, "", Presentation::Unavailable, "", ""},
        {"garbage", {"<<<\"\"\\"}, {";;;=,,"}, {";"}, ">\"", Presentation::Unavailable, "", ""},
        {"huge number", {}, {}, {}, hugeDigits, Presentation::Unavailable, "", ""},
        {"huge display name cut to 50 bytes", {}, {}, {}, hugeName, Presentation::Number, "123",
         std::string(50, 'x')},
        {"huge PAI list", {hugePai}, {}, {}, "<sip:u@h>", Presentation::Number, "+4930123", ""},
    };
    // clang-format on
    for (const auto& c : cases) {
        // Built anew for each row, so no header of one case can carry over into the next.
        IdentityHeaders h;
        h.assertedIdentity = c.pai;
        h.remotePartyId = c.rpid;
        h.privacy = c.privacy;
        h.from = c.from;
        const CallerIdentity id = callerIdentity(h);
        // Compares the words by content; EXPECT_EQ on two const char* would compare the pointers.
        EXPECT_STREQ(presentationName(id.presentation), presentationName(c.presentation)) << c.what;
        EXPECT_EQ(id.number, c.number) << c.what;
        // Checked for all three presentations, which is how the withheld rows prove that no name
        // leaks beside a hidden number.
        EXPECT_EQ(id.name, c.name) << c.what;
    }
}

// Removing a control character leaves the printable rest of its sequence: ESC "[31mRed" becomes
// "[31mRed", harmless text to a terminal. Quoting is undone as well, and a backslash before ESC
// does not save the ESC.
TEST(SipTextCaller, DisplayNamesLoseQuotingAndEveryControlCharacter) {
    const struct {
        // A std::string because one row holds a NUL: its explicit length 8 counts both quotes and
        // the NUL, where a plain literal would end after "nul. Some literals are split in two
        // because a hex escape takes in all hex digits that follow, so \x9b directly before 31m
        // would swallow the 31.
        std::string raw;
        std::string name;
    } cases[] = {
        {R"("Alice")", "Alice"},
        {R"("Al\"ice\\")", "Al\"ice\\"},
        {R"("\A\l\i\c\e")", "Alice"},
        {"\"Alice", "Alice"},  // unterminated
        {"  Bob   \t Jones ", "Bob Jones"},
        {"\"\x1b[31mRed\x1b[0m\"", "[31mRed[0m"},  // ESC: no escape sequence left
        {"\"\\\x1b]0;title\\\x07\"", "]0;title"},  // an escaped ESC and BEL
        {"\"a\tb\rc\nd\x7f\"", "abcd"},
        {"\"C1:\xc2\x9b"
         "31m\"",
         "C1:31m"},  // U+009B, the one-byte CSI
        {"\"bidi:\xe2\x80\xae"
         "evil\xe2\x81\xa6\"",
         "bidi:evil"},                                                       // U+202E, U+2066
        {"\"bad:\xff\xfe\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80!\"", "bad:!"},  // bytes, overlong, surrogate, > U+10FFFF
        {"\"cut:\xe4\xb8\"", "cut:"},                                        // a character cut short
        {"\"\xe5\xbc\xa0\xe4\xb8\x89\"", "\xe5\xbc\xa0\xe4\xb8\x89"},        // 张三 stays
        {"\"  \"", ""},
        {"", ""},
        {std::string("\"nul\0in\"", 8), "nulin"},
    };
    for (const auto& c : cases) EXPECT_EQ(displayName(c.raw), c.name) << c.raw;
}

// The 50-byte limit is counted in code page 936, not in UTF-8. Cutting the UTF-8 form at 50 bytes
// would leave 16 characters and a piece of the next.
TEST(SipTextCaller, NamesFitTheMessageAtAWholeCharacter) {
    // 26 Chinese characters are 52 bytes of code page 936: 25 fit.
    std::string chinese;
    // Three UTF-8 bytes a turn, 78 in all, which is one character more than the limit lets
    // through.
    for (int i = 0; i < 26; ++i) chinese += "\xe4\xb8\xad";  // 中
    IdentityHeaders h;
    const std::string from = "\"" + chinese + "\" <sip:1@h>";
    h.from = from;
    const CallerIdentity id = callerIdentity(h);
    // 25 characters of three bytes, 75 in UTF-8: the cut has already been made by callerIdentity,
    // before the conversion for the line.
    EXPECT_EQ(id.name.size(), 25u * 3);
    const qzbox::CallerId line = lineCallerId(id);
    // The same 25 characters at two bytes each fill the limit exactly, so lineCallerId has nothing
    // left to cut.
    EXPECT_EQ(line.name.size(), 50u);
    EXPECT_EQ(line.number, "1");
}

// Where there is no number to send, the number field carries a letter: "P" for Withheld, "O" for
// Unavailable. The '+' is dropped, and a number that is nothing but '+' has no digits left and so
// turns into "O" too.
TEST(SipTextCaller, TheLineGetsDigitsOrTheAbsenceReason) {
    const struct {
        // Filled by position: presentation, number, name. The rows bypass callerIdentity, which
        // allows inputs such as a lone "+".
        CallerIdentity id;
        std::string number;
        // Expected in code page 936: the two Chinese characters shrink from six UTF-8 bytes to
        // four. A name is passed on even beside "O".
        std::string name;
    } cases[] = {
        {{Presentation::Number, "+4930123", "Alice"}, "4930123", "Alice"},
        {{Presentation::Withheld, "", ""}, "P", ""},
        {{Presentation::Unavailable, "", "Alice"}, "O", "Alice"},
        {{Presentation::Number, "+", ""}, "O", ""},
        {{Presentation::Number, "1", "\xe5\xbc\xa0\xe4\xb8\x89"}, "1", "\xd5\xc5\xc8\xfd"},  // 张三 in code page 936
    };
    for (const auto& c : cases) {
        const qzbox::CallerId line = lineCallerId(c.id);
        EXPECT_EQ(line.number, c.number) << c.id.number;
        EXPECT_EQ(line.name, c.name) << c.id.number;
    }
}

// Exercises the cleaning without the quoting rules of displayName, so the input needs no quotes
// and inner spaces stay as they are.
TEST(SipTextCaller, CleaningKeepsPrintableUnicode) {
    // A two-byte and a four-byte character both come through byte for byte.
    EXPECT_EQ(cleanUtf8("caf\xc3\xa9 \xf0\x9f\x93\x9e"), "caf\xc3\xa9 \xf0\x9f\x93\x9e");
    // Covers the edges of the control ranges: U+0000, U+0001, U+001F, U+007F, then U+0080 and
    // U+009F as two bytes each. That makes 8 bytes, and the length must be given because the text
    // starts with a NUL.
    EXPECT_EQ(cleanUtf8(std::string("\x00\x01\x1f\x7f\xc2\x80\xc2\x9f", 8)), "");
    EXPECT_EQ(cleanUtf8("\xe2\x80\xa8\xe2\x80\xa9x"), "x");  // line and paragraph separators
}

// ---------------------------------------------------------------- INFO

TEST(SipTextInfo, ContentTypes) {
    EXPECT_EQ(infoKind("application/dtmf-relay"), InfoKind::DtmfRelay);
    // Case, surrounding blanks and parameters after ';' do not count.
    EXPECT_EQ(infoKind(" Application/DTMF-Relay ; charset=x"), InfoKind::DtmfRelay);
    EXPECT_EQ(infoKind("application/dtmf"), InfoKind::Dtmf);
    EXPECT_EQ(infoKind("application/sdp"), std::nullopt);
    // The subtype alone is not enough; the main type has to be application.
    EXPECT_EQ(infoKind("text/dtmf"), std::nullopt);
    // The whole subtype must match, so a known type followed by more letters is refused and not
    // taken by its prefix.
    EXPECT_EQ(infoKind("application/dtmf-relayx"), std::nullopt);
    EXPECT_EQ(infoKind(""), std::nullopt);
}

// Refusal is strict where the key or its length would be a guess: a repeated Signal or Duration, a
// sign, an exponent, an empty value or a stray control byte voids the body. An unknown line such
// as Volume=10 is ignored. The 2000 trailing blanks show that a good first line does not rescue an
// oversized body.
TEST(SipTextInfo, KeysAndTheirLengths) {
    const struct {
        InfoKind kind;
        // A std::string so that the row ending in NUL can state its length of 9; the NUL would
        // otherwise be lost and the body accepted.
        std::string body;
        // Given in upper case whatever the body used. The marker 0 is the NUL character and cannot
        // be confused with the key '0'.
        char key;  // 0: refused
        // Digits are their own value, then '*' is 10, '#' is 11 and A to D are 12 to 15.
        int event;
        // Milliseconds: 250 when the body names none, otherwise held between 40 and 1000. So 0
        // becomes 40, 160 stays and 99999 becomes 1000, while the six digits of 123456 are refused
        // and not clamped.
        int ms;
    } cases[] = {
        {InfoKind::DtmfRelay, "Signal=5\r\nDuration=160\r\n", '5', 5, 160},
        {InfoKind::DtmfRelay, "signal= *\nduration = 100", '*', 10, 100},
        {InfoKind::DtmfRelay, "Signal=#", '#', 11, 250},
        {InfoKind::DtmfRelay, "Signal=a\r\nDuration=250", 'A', 12, 250},
        {InfoKind::DtmfRelay, "Signal=D", 'D', 15, 250},
        {InfoKind::DtmfRelay, "Signal=1\r\nDuration=0", '1', 1, 40},
        {InfoKind::DtmfRelay, "Signal=1\r\nDuration=99999", '1', 1, 1000},
        {InfoKind::DtmfRelay, "Signal=1\r\nVolume=10\r\n\r\n", '1', 1, 250},
        {InfoKind::DtmfRelay, "Signal=1\r\nDuration=123456", 0, 0, 0},
        {InfoKind::DtmfRelay, "Signal=1\r\nDuration=-5", 0, 0, 0},
        {InfoKind::DtmfRelay, "Signal=1\r\nDuration=", 0, 0, 0},
        {InfoKind::DtmfRelay, "Signal=1\r\nDuration=1e3", 0, 0, 0},
        {InfoKind::DtmfRelay, "Signal=1\r\nDuration=100\r\nDuration=200", 0, 0, 0},
        {InfoKind::DtmfRelay, "Signal=1\r\nSignal=2", 0, 0, 0},
        {InfoKind::DtmfRelay, "Signal=12", 0, 0, 0},
        {InfoKind::DtmfRelay, "Signal=E", 0, 0, 0},
        {InfoKind::DtmfRelay, "Signal=", 0, 0, 0},
        {InfoKind::DtmfRelay, "Duration=100", 0, 0, 0},
        {InfoKind::DtmfRelay, "Signal 5", 0, 0, 0},
        {InfoKind::DtmfRelay, "", 0, 0, 0},
        {InfoKind::DtmfRelay, std::string("Signal=5\0", 9), 0, 0, 0},
        {InfoKind::DtmfRelay, "Signal=5\x1b", 0, 0, 0},
        {InfoKind::DtmfRelay, "Signal=\xc2\xb5", 0, 0, 0},
        {InfoKind::DtmfRelay, "Signal=5\r\n" + std::string(2000, ' '), 0, 0, 0},
        {InfoKind::Dtmf, "7", '7', 7, 250},
        {InfoKind::Dtmf, " b\r\n", 'B', 13, 250},
        {InfoKind::Dtmf, "Signal=7", 0, 0, 0},
        {InfoKind::Dtmf, "77", 0, 0, 0},
        {InfoKind::Dtmf, "", 0, 0, 0},
    };
    for (const auto& c : cases) {
        // The kind selects the grammar: a Dtmf body is the bare key, so "Signal=7" is right for
        // DtmfRelay and refused for Dtmf.
        const auto k = infoKey(c.kind, c.body);
        if (c.key == 0) {
            EXPECT_FALSE(k.has_value()) << c.body;
            // A refused row has no key to look into; going on would read an empty optional.
            continue;
        }
        // ASSERT and not EXPECT, because the lines below dereference k. A failure here ends the
        // test and leaves the later rows unrun.
        ASSERT_TRUE(k.has_value()) << c.body;
        EXPECT_EQ(k->key, c.key) << c.body;
        EXPECT_EQ(k->event, c.event) << c.body;
        EXPECT_EQ(k->ms, c.ms) << c.body;
    }
}

// Checks the two mappings against each other over all 16 keys, so a change to one of them without
// the other shows up here.
TEST(SipTextInfo, KeysAndEventNumbers) {
    // The position in this string is the event number: keys[10] is '*' and keys[15] is 'D'.
    const std::string keys = "0123456789*#ABCD";
    for (int e = 0; e < 16; ++e) {
        EXPECT_EQ(eventKey(e), keys[static_cast<std::size_t>(e)]);
        EXPECT_EQ(keyEvent(keys[static_cast<std::size_t>(e)]), e);
    }
    // Lower case is taken on the way in, yet eventKey(14) gives 'C', so the round trip normalises
    // the letter.
    EXPECT_EQ(keyEvent('c'), 14);
    EXPECT_EQ(keyEvent('E'), -1);
    // Worth its own check: a strchr over the key string would find the terminator and answer 16.
    EXPECT_EQ(keyEvent('\0'), -1);
    // One past the last event; together with -1 below it pins both ends of the range. The result
    // is the NUL character, not the key '0'.
    EXPECT_EQ(eventKey(16), 0);
    EXPECT_EQ(eventKey(-1), 0);
}

// ---------------------------------------------------------------- addresses

TEST(SipTextAddress, PeerUris) {
    // Accepted rows leave whyHas empty and refused rows leave the expected fields empty, with port
    // 0 choosing between the two branches of the loop. Port 0 can serve as the marker because it
    // is itself refused.
    const struct {
        std::string text;
        // The user keeps its percent escapes (a.b-c_d%20e stays so), and an IPv6 host is stored
        // without its brackets. A host name such as pbx.example is allowed here, unlike in a
        // listen address.
        std::string user, host;
        int port;  // 0: refused
        bool ipv6;
        // Lower case whatever the URI wrote (Transport=UDP gives "udp"), and empty when it names
        // none, so the caller can tell an absent choice from an explicit udp.
        std::string transport;
        std::string whyHas;  // for refusals: a part of the sentence
    } cases[] = {
        {"sip:200@127.0.0.1:5062", "200", "127.0.0.1", 5062, false, "", ""},
        {"sip:200@127.0.0.1", "200", "127.0.0.1", 5060, false, "", ""},
        {"SIP:line@10.0.0.1:5080", "line", "10.0.0.1", 5080, false, "", ""},
        {"sip:127.0.0.1:5062", "", "127.0.0.1", 5062, false, "", ""},
        {"sip:200@[::1]:5062", "200", "::1", 5062, true, "", ""},
        {"sip:200@[2001:db8::7]", "200", "2001:db8::7", 5060, true, "", ""},
        {"sip:a.b-c_d%20e@127.0.0.1;transport=tcp", "a.b-c_d%20e", "127.0.0.1", 5060, false, "tcp", ""},
        {"sip:200@127.0.0.1:5062;Transport=UDP", "200", "127.0.0.1", 5062, false, "udp", ""},
        {"sip:200@127.0.0.1:5998garbage", "", "", 0, false, "", "port '5998garbage'"},
        {"sip:200@127.0.0.1:", "", "", 0, false, "", "port ''"},
        {"sip:200@127.0.0.1:0", "", "", 0, false, "", "port '0'"},
        {"sip:200@127.0.0.1:65536", "", "", 0, false, "", "port '65536'"},
        {"sip:200@127.0.0.1:005062", "", "", 0, false, "", "port '005062'"},
        {"sip:200@pbx.example:5060", "200", "pbx.example", 5060, false, "", ""},
        {"sip:200@127.0.0.1;transport=tls", "200", "127.0.0.1", 5060, false, "tls", ""},
        {"sip:200@pbx_1.example:5060", "", "", 0, false, "", "host 'pbx_1.example'"},
        {"sip:200@127.0.0.256", "", "", 0, false, "", "host '127.0.0.256'"},
        {"sip:200@", "", "", 0, false, "", "names no host"},
        {"sip:@127.0.0.1", "", "", 0, false, "", "empty user"},
        {"sip:2 00@127.0.0.1", "", "", 0, false, "", "holds ' '"},
        {"sip:200:pw@127.0.0.1", "", "", 0, false, "", "password"},
        {"sip:200@::1", "", "", 0, false, "", "without brackets"},
        {"sip:200@[::1", "", "", 0, false, "", "closing ']'"},
        {"sip:200@[::1]5062", "", "", 0, false, "", "after its IPv6 address"},
        {"sip:200@[nonsense]", "", "", 0, false, "", "no IPv6 address"},
        {"sip:200@127.0.0.1;transport=sctp", "", "", 0, false, "", "transport=udp, transport=tcp or transport=tls"},
        {"sip:200@127.0.0.1;transport=udp;transport=tcp", "", "", 0, false, "", "once"},
        {"sip:200@127.0.0.1;lr", "", "", 0, false, "", "parameter 'lr'"},
        {"sip:200@127.0.0.1?subject=x", "", "", 0, false, "", "header part"},
        {"sips:200@127.0.0.1", "", "", 0, false, "", "must start with sip:"},
        {"200@127.0.0.1", "", "", 0, false, "", "must start with sip:"},
        {"", "", "", 0, false, "", "must start with sip:"},
        {"sip:200@127.0.0.1\x1b[2J", "", "", 0, false, "", "host '127.0.0.1?[2J'"},
    };
    for (const auto& c : cases) {
        PeerUri uri;
        // A marker that no row expects as its user, to reveal a write made before the text was
        // refused.
        uri.user = "untouched";
        // An empty result means success, otherwise it is the sentence to show. 5060 is the port
        // used when the URI has none; an empty port after ':' is an error and does not fall back
        // to it.
        const std::string why = parsePeerUri(c.text, 5060, uri);
        if (c.port == 0) {
            // A refused row must fill whyHas: find("") succeeds at position 0 in any string, and
            // the check would then prove nothing.
            EXPECT_NE(why.find(c.whyHas), std::string::npos) << c.text << " -> " << why;
            EXPECT_EQ(uri.user, "untouched") << c.text;
            EXPECT_EQ(why.find('\x1b'), std::string::npos) << c.text;
            continue;
        }
        EXPECT_EQ(why, "") << c.text;
        EXPECT_EQ(uri.user, c.user) << c.text;
        EXPECT_EQ(uri.at.host, c.host) << c.text;
        EXPECT_EQ(uri.at.port, c.port) << c.text;
        EXPECT_EQ(uri.at.ipv6, c.ipv6) << c.text;
        EXPECT_EQ(uri.transport, c.transport) << c.text;
    }
}

// Stricter than a peer URI: the host must be a full IP literal, so localhost and the short form
// 127.1 are refused, and blanks are not trimmed.
TEST(SipTextAddress, ListenAddresses) {
    const struct {
        std::string text;
        std::string host;
        // The 20-digit row does not fit in 64 bits; it has to be refused and not wrap round to
        // some valid port.
        int port;  // 0: refused
        // The text made from the parsed value, with the default port written out and IPv6 brackets
        // put back: "[::1]" is shown as "[::1]:5060".
        std::string shown;
        std::string whyHas;
    } cases[] = {
        {"127.0.0.1:5070", "127.0.0.1", 5070, "127.0.0.1:5070", ""},
        {"127.0.0.1", "127.0.0.1", 5060, "127.0.0.1:5060", ""},
        {"0.0.0.0:1", "0.0.0.0", 1, "0.0.0.0:1", ""},
        {"[::1]:5070", "::1", 5070, "[::1]:5070", ""},
        {"[::1]", "::1", 5060, "[::1]:5060", ""},
        {"[::ffff:127.0.0.1]:65535", "::ffff:127.0.0.1", 65535, "[::ffff:127.0.0.1]:65535", ""},
        {"127.0.0.1:5998garbage", "", 0, "", "the address's port '5998garbage' must be a number from 1 to 65535"},
        {"127.0.0.1:+5070", "", 0, "", "port '+5070'"},
        {"127.0.0.1: 5070", "", 0, "", "port ' 5070'"},
        {"127.0.0.1:99999999999999999999", "", 0, "", "port"},
        {"localhost:5070", "", 0, "", "host 'localhost' must be an IP address"},
        {"127.1:5070", "", 0, "", "host '127.1'"},
        {" 127.0.0.1:5070", "", 0, "", "host ' 127.0.0.1'"},
        {":5070", "", 0, "", "names no host"},
        {"::1", "", 0, "", "without brackets"},
        {"[::1]:", "", 0, "", "port ''"},
        {"[]:5070", "", 0, "", "no IPv6 address"},
        {"[127.0.0.1]:5070", "", 0, "", "no IPv6 address"},
        {"", "", 0, "", "names no host"},
    };
    for (const auto& c : cases) {
        HostPort at;
        const std::string why = parseListenAddress(c.text, 5060, at);
        if (c.port == 0) {
            EXPECT_NE(why.find(c.whyHas), std::string::npos) << c.text << " -> " << why;
            continue;
        }
        EXPECT_EQ(why, "") << c.text;
        EXPECT_EQ(at.host, c.host) << c.text;
        EXPECT_EQ(at.port, c.port) << c.text;
        // Goes through hostPortText to prove that the bracketless host and the port together are
        // enough to rebuild the address.
        EXPECT_EQ(hostPortText(at), c.shown) << c.text;
    }
}

// ---------------------------------------------------------------- password

TEST(SipTextPassword, FirstLineOrAReasonOfItsOwn) {
    // The 1 KiB limit and the ban on NUL hold for the whole content, not just the first line: a
    // short "pass" followed by 1100 more bytes is refused, as is a NUL after the line end. 1024
    // bytes pass and 1025 do not.
    const struct {
        std::string bytes;
        // Only the line end is taken off, as LF or CRLF; blanks before it belong to the password.
        std::string password;
        std::string whyHas;
    } cases[] = {
        {"s3cret\n", "s3cret", ""},
        {"s3cret", "s3cret", ""},
        {"s3cret\r\nsecond line\n", "s3cret", ""},
        {"with spaces  \n", "with spaces  ", ""},
        {std::string(1024, 'p'), std::string(1024, 'p'), ""},
        {std::string(1025, 'p'), "", "over 1 KiB"},
        {"pass\n" + std::string(1100, '#'), "", "over 1 KiB"},
        {std::string("pa\0ss\n", 6), "", "NUL"},
        {std::string("pass\n\0", 6), "", "NUL"},
        {"", "", "first line is empty"},
        {"\nsecret on line two\n", "", "first line is empty"},
        {"\r\n", "", "first line is empty"},
    };
    for (const auto& c : cases) {
        // Starts non-empty so that the success branch proves passwordFromFile clears an old
        // reason.
        std::string why = "stale";
        const std::string password = passwordFromFile(c.bytes, why);
        // Also holds for refusals, where the password must come back empty. The message shows 20
        // bytes at most, which keeps the 1 KiB rows from flooding the log.
        EXPECT_EQ(password, c.password) << c.bytes.substr(0, 20);
        if (c.whyHas.empty()) {
            EXPECT_EQ(why, "");
        } else {
            EXPECT_NE(why.find(c.whyHas), std::string::npos) << why;
            // The reason never quotes the file.
            EXPECT_EQ(why.find("ppppp"), std::string::npos) << why;
            // Guards the row whose first line is empty: the text on its second line must not turn
            // up in the reason.
            EXPECT_EQ(why.find("secret"), std::string::npos) << why;
            // The rows with a NUL begin with "pa", as the word "password" does. The first "pa" in
            // the reason must therefore be the start of that word; if the reason has neither, both
            // searches give npos and still agree.
            EXPECT_EQ(why.find("pa"), why.find("password")) << why;
        }
    }
}

}  // namespace
