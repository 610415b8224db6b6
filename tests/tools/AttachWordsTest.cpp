// SPDX-License-Identifier: Apache-2.0
// attach's words as the box and qzline both read them: what each word
// sets, and a sentence naming the word for everything else.

#include "AttachWords.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using qzbox::attach::parsePeerUri;
using qzbox::attach::parseWords;
using qzbox::attach::PeerUri;
using qzbox::attach::Settings;
using qzbox::attach::Srtp;
using qzbox::protocol::ValueError;

// Cuts at whitespace as operator>> does: a run of blanks counts as one and no empty word comes
// out. A word with a blank inside cannot be made this way, so the refusal cases spell out their
// vectors.
std::vector<std::string> split(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Gives the sentence parseWords throws, or "(accepted)" when it throws nothing. No expected
// fragment below occurs in that marker, so a wrongly accepted case fails at the search. An
// exception of another type passes through and fails the test.
std::string refusal(const std::vector<std::string>& words) {
    try {
        (void)parseWords(words);
    } catch (const ValueError& e) {
        return e.what();
    }
    return "(accepted)";
}

// The words come in mixed order on purpose. Most are known by their name before the =, while the
// bare [::1]:5080 becomes the address and the bare sip: word the peer.
TEST(AttachWords, EveryWordSetsItsOwnSetting) {
    const Settings s = parseWords(
        split("srtp=offer tls-ca=/etc/ca.pem [::1]:5080 profile=uk sip:200@pbx.example.com;transport=tls cid=v23 "
              "ring=800/3000 password-file=/p auth-user=line-1 proxy=sip:edge.example.com:5070;transport=tcp "
              "tls-cert=/c.pem tls-key=/k.pem"));
    EXPECT_EQ(s.address, "[::1]:5080");
    EXPECT_EQ(s.peer, "sip:200@pbx.example.com;transport=tls");
    ASSERT_TRUE(s.callerId);
    EXPECT_EQ(*s.callerId, qzbox::protocol::Standard::V23);
    // An unset optional reads as 0 and fails the comparison, where dereferencing it would be
    // undefined. ring=800/3000 splits at the slash into 800 on and 3000 off.
    EXPECT_EQ(s.ringOnMs.value_or(0), 800);
    EXPECT_EQ(s.ringOffMs.value_or(0), 3000);
    EXPECT_EQ(s.passwordFile, "/p");
    EXPECT_EQ(s.profile, "uk");
    EXPECT_EQ(s.proxy, "sip:edge.example.com:5070;transport=tcp");
    EXPECT_EQ(s.authUser, "line-1");
    EXPECT_EQ(s.tlsCertificate, "/c.pem");
    EXPECT_EQ(s.tlsKey, "/k.pem");
    EXPECT_EQ(s.tlsCa, "/etc/ca.pem");
    EXPECT_EQ(s.srtp, Srtp::Offer);

    // No words at all is valid input. Strings stay empty and optionals unset, which keeps "not
    // given" apart from a given value.
    const Settings none = parseWords({});
    EXPECT_EQ(none.address, "");
    EXPECT_FALSE(none.callerId);
    EXPECT_FALSE(none.srtp);
}

TEST(AttachWords, RefusesNamingTheWord) {
    // Ten thousand digits overflow any built-in integer type, so the port check has to cope with
    // more than a number just above 65535. Quoted whole, the word would also break the length
    // limit checked below.
    const std::string huge(10000, '9');
    const struct {
        std::vector<std::string> words;
        std::string whyHas;
    } cases[] = {
        // trailing garbage and unknown words
        {{"127.0.0.1:5998garbage"}, "'5998garbage'"},
        {{"sip:200@127.0.0.1:5062x"}, "'5062x'"},
        {{"127.0.0.1:5070", "bogus=1"}, "'bogus=1'"},
        {{"127.0.0.1:5070", "transport=tcp"}, "'transport=tcp'"},
        {{"sip:200@127.0.0.1", "garbage"}, "host 'garbage' must be an IP address"},
        // each word once
        {{"cid=bell202", "cid=v23"}, "cid= once"},
        {{"127.0.0.1:5070", "127.0.0.1:5072"}, "one address"},
        {{"sip:1@127.0.0.1", "sip:2@127.0.0.1"}, "one peer"},
        {{"srtp=off", "srtp=off"}, "srtp= once"},
        // spaces inside a (quoted) word
        {{"127.0.0.1 :5070"}, "'127.0.0.1 '"},
        {{" sip:200@127.0.0.1"}, "host ' sip'"},
        {{"sip:200@127.0.0.1 ;transport=tcp"}, "'127.0.0.1 '"},
        // IPv6 forms
        {{"::1"}, "without brackets"},
        {{"[::1"}, "closing ']'"},
        {{"[::1]5070"}, "after its IPv6 address"},
        {{"[127.0.0.1]:5070"}, "no IPv6 address"},
        {{"sip:200@fe80::1"}, "without brackets"},
        // ports
        {{"127.0.0.1:0"}, "port '0'"},
        {{"127.0.0.1:65536"}, "port '65536'"},
        {{"127.0.0.1:" + huge}, "port '9999"},
        {{"sip:200@127.0.0.1:-1"}, "port '-1'"},
        // hosts
        {{"localhost:5070"}, "host 'localhost' must be an IP address"},
        {{"sip:200@999.1.1.1"}, "neither an IP address nor a host name"},
        {{"sip:200@-pbx.example"}, "neither an IP address nor a host name"},
        {{"sip:200@pbx..example"}, "neither an IP address nor a host name"},
        {{"sip:200@pbx_1.example"}, "neither an IP address nor a host name"},
        // transports
        {{"sip:200@127.0.0.1;transport=sctp"}, "'transport=sctp'"},
        {{"sip:200@127.0.0.1;transport="}, "'transport='"},
        {{"sip:200@127.0.0.1;transport=tcp;transport=tls"}, "once"},
        {{"proxy=sip:edge.example;transport=ws"}, "'transport=ws'"},
        // values
        {{"srtp=maybe"}, "'maybe'"},
        {{"ring=1000"}, "ON_MS/OFF_MS"},
        {{"ring=1000/x"}, "off"},
        {{"cid=fsk"}, "standard"},
        {{"profile=mars"}, "profile"},
        {{"password-file="}, "password-file= needs a value"},
        {{"tls-cert=/c.pem"}, "both tls-cert= and tls-key="},
        {{"tls-key=/k.pem"}, "both tls-cert= and tls-key="},
        {{"auth-user=x"}, "needs password-file="},
        {{"auth-user=a b", "password-file=/p"}, "holds ' '"},
        {{"proxy=sip:200@edge.example"}, "not a user"},
        {{"proxy=edge.example"}, "must start with sip:"},
        {{"sips:200@127.0.0.1"}, "'sips:200@127.0.0.1'"},
        // what cannot be shown as it is
        {{"sip:200@127.0.0.1\x1b[2J"}, "127.0.0.1?[2J"},
    };
    for (const auto& c : cases) {
        const std::string why = refusal(c.words);
        // Only a telling fragment of each sentence is compared, so the wording around it may
        // change as long as the offending word or rule is still named.
        EXPECT_NE(why.find(c.whyHas), std::string::npos) << c.words.front() << " -> " << why;
        // Refusals may be printed on a terminal, so an escape byte taken from the input must not
        // come back in them. The last case sends \x1b[2J and expects it shown as ?[2J.
        EXPECT_EQ(why.find('\x1b'), std::string::npos) << why;
        // A refusal stays short however long the word is: the 10000-digit port is quoted by its
        // beginning.
        EXPECT_LT(why.size(), 400u) << why;
    }
}

// A port left out follows the transport: 5061 for tls, 5060 for tcp or none given. A written port
// wins, as in :5070 with TLS. Host and transport come out in lower case, and IPv6 brackets are
// stripped.
TEST(AttachWords, PeersAsUsersWriteThem) {
    const struct {
        std::string text;
        std::string user, host;
        int port;
        bool ipv6, name;
        std::string transport;
    } cases[] = {
        {"sip:200@127.0.0.1", "200", "127.0.0.1", 5060, false, false, ""},
        {"sip:200@PBX.Example.com", "200", "pbx.example.com", 5060, false, true, ""},
        {"sip:200@pbx.example.com;transport=tls", "200", "pbx.example.com", 5061, false, true, "tls"},
        {"sip:200@pbx.example.com:5070;transport=TLS", "200", "pbx.example.com", 5070, false, true, "tls"},
        {"sip:200@[::1];transport=tcp", "200", "::1", 5060, true, false, "tcp"},
        {"sip:200@[::1]:5062", "200", "::1", 5062, true, false, ""},
        {"sip:pbx", "", "pbx", 5060, false, true, ""},
        {"sip:pbx.example.", "", "pbx.example.", 5060, false, true, ""},
    };
    for (const auto& c : cases) {
        PeerUri uri;
        // An empty string means the text was accepted. The assertion stops here otherwise, as the
        // fields compared below would mean nothing.
        ASSERT_EQ(parsePeerUri(c.text, 0, uri), "") << c.text;
        EXPECT_EQ(uri.user, c.user) << c.text;
        EXPECT_EQ(uri.at.host, c.host) << c.text;
        EXPECT_EQ(uri.at.port, c.port) << c.text;
        EXPECT_EQ(uri.at.ipv6, c.ipv6) << c.text;
        EXPECT_EQ(uri.at.name, c.name) << c.text;
        EXPECT_EQ(uri.transport, c.transport) << c.text;
    }
}

// The prefix comes back with its =, and a word that names no file gives an empty string. The last
// case holds tls-ca= further in, so matching anywhere but at the start would be wrong.
TEST(AttachWords, FileWordsAreKnownByTheirPrefix) {
    EXPECT_EQ(qzbox::attach::filePrefix("password-file=p"), "password-file=");
    EXPECT_EQ(qzbox::attach::filePrefix("tls-cert=c"), "tls-cert=");
    EXPECT_EQ(qzbox::attach::filePrefix("tls-key=k"), "tls-key=");
    EXPECT_EQ(qzbox::attach::filePrefix("tls-ca=a"), "tls-ca=");
    EXPECT_EQ(qzbox::attach::filePrefix("proxy=sip:x"), "");
    EXPECT_EQ(qzbox::attach::filePrefix("sip:tls-ca=x"), "");
}

}  // namespace
