// SPDX-License-Identifier: Apache-2.0
// A line's call as its state machine sees it, against a fake line and a
// fake network: every transition of the table, what each does to the line
// and what it asks of the network, with no socket and no clock.

#include "SipCall.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qzbox::Cadence;
using qzbox::CallerId;
using qzbox::CidStandard;
using qzbox::NetworkTone;
using qzbox::SampleSink;
using qzbox::SampleSource;
using qzbox::sip::LinePort;
using qzbox::sip::SipCall;
using S = SipCall::State;

// The separator goes in only once out holds text, so {"a", "b"} gives "a | b" and an empty journal
// gives "", which is how the tables write that nothing was done.
std::string join(const std::vector<std::string>& v) {
    std::string out;
    for (const auto& s : v) out += (out.empty() ? "" : " | ") + s;
    return out;
}

// Stands in for the line by writing each order it gets as a short text, in order of arrival. The
// network fake keeps a journal of its own, so the tests pin the order within either one but not
// between the two.
class FakePort final : public LinePort {
public:
    // No handset events come through the port here: the tests call hookOff(), hookOn() and key()
    // on the call directly.
    bool takeHandsetEvents(std::vector<HandsetEvent>&) override { return false; }
    // The entry is written before the result is given, so a ring that fails still shows. The
    // ring-fails case expects the ring entry without the sip-invite note that follows one that
    // worked.
    bool ring(const CallerId& caller, CidStandard standard, Cadence cadence) override {
        // An empty caller number leaves two spaces in a row, as in "ring  v23 800/3200".
        journal.push_back("ring " + caller.number + " " + qzbox::cidStandardName(standard) + " " +
                          std::to_string(cadence.onMs) + "/" + std::to_string(cadence.offMs));
        return ringWorks;
    }
    void stopRinging() override { journal.push_back("stop-ringing"); }
    // Ownership of the source comes in with the call and ends with it: the fake drops the audio
    // and keeps just whether there was any. Without audio the label is left out of the entry.
    void hearFarEnd(std::unique_ptr<SampleSource> audio, const std::string& label) override {
        journal.push_back(audio ? "hear " + label : "hear nothing");
    }
    void sendToFarEnd(SampleSink* sink) override { journal.push_back(sink ? "send" : "send nothing"); }
    // None gets its word here instead of from networkToneName(), so the end of a tone reads "tone
    // none" in the tables.
    void networkTone(NetworkTone tone) override {
        journal.push_back(std::string("tone ") + (tone == NetworkTone::None ? "none" : qzbox::networkToneName(tone)));
    }
    // Written as "gone" rather than "tone", so a table can tell a busy tone that came with the end
    // of a call from a tone the call asked for through networkTone().
    void farEndHungUp(NetworkTone tone) override {
        journal.push_back(std::string("gone ") + qzbox::networkToneName(tone));
    }
    // Fixed at true: whether the line can take a ring is decided by ringWorks alone, which covers
    // both a line off hook and an unplugged one.
    bool plugged() override { return true; }
    void setPlugged(bool) override {}
    void note(const std::string& text) override { journal.push_back("note " + text); }

    // What ring() answers. It may be changed between steps, as a line's condition would, and holds
    // from the next ring on.
    bool ringWorks = true;
    std::vector<std::string> journal;
};

// Reports n samples without touching the buffer. That is enough here because FakePort never reads
// from it and checks just that the pointer is not null.
class Silence final : public SampleSource {
public:
    std::size_t read(std::int16_t*, std::size_t n) override { return n; }
};

// Its address is what counts: a sink that is not null is logged as "send", a null one as "send
// nothing".
class Nobody final : public SampleSink {
public:
    void write(const std::int16_t*, std::size_t) override {}
};

// These words end up in the network journal and so in the expected texts; the steps use shorter
// ones, so "timer:dial" fires what the journal calls dial-pause. With no default label, a compiler
// that checks switches over enums can point out a timer added later.
const char* timerName(SipCall::Timer t) {
    switch (t) {
    case SipCall::Timer::DialPause: return "dial-pause";
    case SipCall::Timer::RingLimit: return "ring-limit";
    case SipCall::Timer::Ringback: return "ringback";
    }
    return "?";
}

// Records what the call asks and lets nothing follow from it: dial() brings no 180 and a started
// timer never runs out. Whatever the far end or the clock would do next has to be fed in as a step
// through apply().
class FakeNetwork final : public SipCall::Network {
public:
    // Logged before the result is known, so a failed answer still appears, as in "cancel
    // ring-limit | answer | hang-up".
    bool answer() override {
        journal.push_back("answer");
        return answerWorks;
    }
    void reject(int code, const char* reason) override {
        journal.push_back("reject " + std::to_string(code) + " " + reason);
    }
    std::string dial(const std::string& number) override {
        journal.push_back("dial " + number);
        return dialWorks ? "sip:" + number + "@127.0.0.1:5062" : "no peer is set";
    }
    void hangUp() override { journal.push_back("hang-up"); }
    // A new source for each request, owned by whoever asked; the sink below stays the fake's own
    // member, so its pointer holds only as long as the fake does.
    std::unique_ptr<SampleSource> farEndAudio() override { return std::make_unique<Silence>(); }
    SampleSink* nearEndAudio() override { return &sink; }
    void sendKey(char key) override { journal.push_back(std::string("key ") + key); }
    // The duration is part of the entry, so the tables fix it too: 180000 ms for the three minutes
    // of ringing, 4000 ms for the pause after a key.
    void startTimer(SipCall::Timer t, int ms) override {
        journal.push_back(std::string("timer ") + timerName(t) + " " + std::to_string(ms));
    }
    void cancelTimer(SipCall::Timer t) override { journal.push_back(std::string("cancel ") + timerName(t)); }

    bool answerWorks = true;
    bool dialWorks = true;
    Nobody sink;
    std::vector<std::string> journal;
};

// Steps: invite, hookoff, hookon, key:K, timer:dial|ring|ringback, 180,
// 183, 200, refused:CODE, hangup (BYE, CANCEL or a failed session), detach.
void apply(SipCall& call, const std::string& step) {
    // Only the invite step uses this caller; its number is the one the tables expect in the ring
    // entry.
    CallerId caller;
    caller.number = "13800138000";
    if (step == "invite") {
        // The result is dropped here, so a refused INVITE shows just by its lack of effects; the
        // tests that call invite() directly check the value.
        call.invite(caller, "127.0.0.1:5062");
    } else if (step == "hookoff") {
        call.hookOff();
    } else if (step == "hookon") {
        call.hookOn();
    } else if (step.rfind("key:", 0) == 0) {
        // "key:" is four characters long, so index 4 is the key itself: "key:#" gives '#'.
        // Anything after that one character is ignored.
        call.key(step[4]);
    } else if (step == "timer:dial") {
        call.timer(SipCall::Timer::DialPause);
    } else if (step == "timer:ring") {
        call.timer(SipCall::Timer::RingLimit);
    } else if (step == "timer:ringback") {
        // Fires whether or not the call ever started this timer, which is what lets a row send a
        // stray one.
        call.timer(SipCall::Timer::Ringback);
    } else if (step == "180") {
        call.ringingFarEnd();
    } else if (step == "183") {
        call.earlyMedia();
    } else if (step == "200") {
        call.answeredFarEnd();
    } else if (step.rfind("refused:", 0) == 0) {
        // The code starts after the eight characters of "refused:", so "refused:486" gives 486.
        // Text that is not a number makes std::stoi throw.
        call.refused(std::stoi(step.substr(8)));
    } else if (step == "hangup") {
        // One step for three events, since the call tells them apart by its own state: ringing it
        // notes sip-cancel, answered sip-bye, and still calling sip-call-failed.
        call.farEndHungUp();
    } else if (step == "detach") {
        call.detach();
    } else {
        // FAIL() returns from apply() only, so the caller's loop goes on with the next step while
        // the test counts as failed. It also needs apply() to return void.
        FAIL() << "no such step " << step;
    }
}

// Filled by position from the rows, so the order of the fields matters. setup comes last with a
// default so that most rows can leave it out.
struct Case {
    const char* what;
    // Starts from a new call each time; what these steps do to the line and the network is thrown
    // away before the check.
    std::vector<std::string> before;  // brings the call to the state under test
    std::vector<std::string> steps;   // what is checked
    S end;
    // Compared whole with the joined journal, so "" is a strict claim: the steps did not touch the
    // line at all.
    const char* line;        // what the steps did to the line
    const char* network;     // and asked of the network
    // In force for the steps in before as well as those checked. A word that is none of the three
    // leaves everything working.
    const char* setup = "";  // ring-fails, answer-fails, dial-fails
};

// clang-format off
const std::vector<Case> kCases{
    // Calls in.
    {"an INVITE rings the line with its caller", {}, {"invite"}, S::Ringing,
     "ring 13800138000 bell202 1000/4000 | note sip-invite 127.0.0.1:5062", "timer ring-limit 180000"},
    {"an INVITE to a line off hook or unplugged rings nothing (the account answers 486)", {}, {"invite"}, S::Idle,
     "ring 13800138000 bell202 1000/4000", "", "ring-fails"},
    {"a second INVITE while ringing changes nothing", {"invite"}, {"invite"}, S::Ringing, "", ""},
    {"lifting the handset answers", {"invite"}, {"hookoff"}, S::Answered,
     "hear sip 127.0.0.1:5062 | send | note sip-answer", "cancel ring-limit | answer"},
    {"an answer that cannot be sent ends in busy tone", {"invite"}, {"hookoff"}, S::FarEndGone,
     "note sip-failed | gone busy", "cancel ring-limit | answer | hang-up", "answer-fails"},
    {"CANCEL stops the ring", {"invite"}, {"hangup"}, S::Idle, "stop-ringing | note sip-cancel",
     "cancel ring-limit | hang-up"},
    {"three minutes unanswered: 480 and the ring stops", {"invite"}, {"timer:ring"}, S::Idle,
     "stop-ringing | note sip-unanswered", "reject 480 Temporarily Unavailable | hang-up"},
    {"detached while ringing", {"invite"}, {"detach"}, S::Idle, "send nothing | stop-ringing",
     "cancel ring-limit | hang-up"},
    {"BYE on an answered call: busy tone, noted as BYE", {"invite", "hookoff"}, {"hangup"}, S::FarEndGone,
     "send nothing | note sip-bye | gone busy", "hang-up"},
    {"busy tone until the handset is hung up", {"invite", "hookoff", "hangup"}, {"invite", "hookon"}, S::Idle, "",
     ""},
    {"hanging up an answered call", {"invite", "hookoff"}, {"hookon"}, S::Idle,
     "send nothing | hear nothing | note sip-hangup", "hang-up"},
    {"handset keys during a call go to the far end", {"invite", "hookoff"}, {"key:5", "key:#"}, S::Answered, "",
     "key 5 | key #"},
    {"detached during a call", {"invite", "hookoff"}, {"detach"}, S::Idle, "send nothing | hear nothing",
     "cancel ring-limit | hang-up"},
    // Calls out.
    {"lifting the handset: dial tone", {}, {"hookoff"}, S::Dialling, "tone dial", ""},
    {"keys off hook make a number, the first ends the dial tone", {"hookoff"}, {"key:5", "key:1"}, S::Dialling,
     "tone none",
     "timer dial-pause 4000 | timer dial-pause 4000"},
    {"'#' alone dials nothing", {"hookoff"}, {"key:#"}, S::Dialling, "", ""},
    {"'#' ends the number", {"hookoff", "key:5", "key:1"}, {"key:#"}, S::Calling, "note sip-call sip:51@127.0.0.1:5062",
     "cancel dial-pause | dial 51"},
    {"four seconds without a key end the number", {"hookoff", "key:7"}, {"timer:dial"}, S::Calling,
     "note sip-call sip:7@127.0.0.1:5062", "cancel dial-pause | dial 7"},
    {"a number that cannot be called: busy tone", {"hookoff", "key:7"}, {"key:#"}, S::FarEndGone,
     "note sip-call-failed no peer is set | gone congestion", "cancel dial-pause | dial 7", "dial-fails"},
    {"hanging up while dialling", {"hookoff", "key:7"}, {"hookon"}, S::Idle, "tone none", "cancel dial-pause"},
    {"an INVITE while dialling is refused", {"hookoff"}, {"invite"}, S::Dialling, "", ""},
    {"180: the profile's ringback, cadenced by the line (a stray timer does nothing)", {"hookoff", "key:7", "key:#"},
     {"180", "timer:ringback"}, S::Calling, "note sip-ringing | tone ringback", ""},
    {"a second 180 does not restart the ringback", {"hookoff", "key:7", "key:#", "180"}, {"180"}, S::Calling,
     "note sip-ringing", ""},
    {"183 with a session: audio both ways, the ringback stops", {"hookoff", "key:7", "key:#", "180"}, {"183"},
     S::EarlyMedia, "hear sip sip:7@127.0.0.1:5062 | send | note sip-early-media", ""},
    {"answered after early media", {"hookoff", "key:7", "key:#", "183"}, {"200"}, S::Answered,
     "note sip-answered", ""},
    {"keys during early media reach the far end (a menu before the answer)", {"hookoff", "key:7", "key:#", "183"},
     {"key:1"}, S::EarlyMedia, "", "key 1"},
    {"answered while ringing back", {"hookoff", "key:7", "key:#", "180"}, {"200"}, S::Answered,
     "hear sip sip:7@127.0.0.1:5062 | send | note sip-answered", ""},
    {"refused busy: busy tone", {"hookoff", "key:7", "key:#", "180"}, {"refused:486"}, S::FarEndGone,
     "send nothing | note sip-rejected 486 | gone busy", "hang-up"},
    {"refused after early media", {"hookoff", "key:7", "key:#", "183"}, {"refused:404"}, S::FarEndGone,
     "send nothing | note sip-rejected 404 | gone congestion", "hang-up"},
    {"a call out that fails: congestion", {"hookoff", "key:7", "key:#"}, {"hangup"}, S::FarEndGone,
     "send nothing | note sip-call-failed | gone congestion", "hang-up"},
    {"a call out that fails during early media", {"hookoff", "key:7", "key:#", "183"}, {"hangup"}, S::FarEndGone,
     "send nothing | note sip-call-failed | gone congestion", "hang-up"},
    {"hanging up before the answer cancels", {"hookoff", "key:7", "key:#", "180"}, {"hookon"}, S::Idle,
     "send nothing | hear nothing | note sip-hangup", "hang-up"},
    {"hanging up during early media", {"hookoff", "key:7", "key:#", "183"}, {"hookon"}, S::Idle,
     "send nothing | hear nothing | note sip-hangup", "hang-up"},
    {"detached while calling", {"hookoff", "key:7", "key:#", "180"}, {"detach"}, S::Idle,
     "send nothing | hear nothing", "cancel ring-limit | hang-up"},
    {"detached during early media", {"hookoff", "key:7", "key:#", "183"}, {"detach"}, S::Idle,
     "send nothing | hear nothing", "cancel ring-limit | hang-up"},
    {"an answered call out ends by BYE", {"hookoff", "key:7", "key:#", "200"}, {"hangup"}, S::FarEndGone,
     "send nothing | note sip-bye | gone busy", "hang-up"},
    {"detached while dialling", {"hookoff", "key:7"}, {"detach"}, S::Idle, "tone none", "cancel dial-pause"},
    {"detached during busy tone", {"hookoff", "key:7", "key:#", "hangup"}, {"detach"}, S::Idle, "", ""},
    // What no state expects changes nothing.
    {"network events with no call", {}, {"180", "183", "200", "refused:500", "hangup", "timer:ring", "key:1", "hookon"},
     S::Idle, "", ""},
    {"a late 200 after the call out was hung up", {"hookoff", "key:7", "key:#", "hookon"}, {"200", "hangup"}, S::Idle,
     "", ""},
};
// clang-format on

TEST(SipCallTest, EveryTransition) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // New fakes for each case, so no journal or flag carries over. Both are declared before
        // the call that works on them, so they are destroyed after it.
        FakePort port;
        FakeNetwork net;
        // The ring entries expected in the table spell out these arguments: "bell202" for the
        // standard and "1000/4000" for a default Cadence, so a change to that default shows up
        // there.
        SipCall call(port, net, CidStandard::Bell202, Cadence{});
        // Made a std::string so that the comparisons below look at the text; two const char* would
        // be compared by address.
        const std::string setup = c.setup;
        port.ringWorks = setup != "ring-fails";
        net.answerWorks = setup != "answer-fails";
        net.dialWorks = setup != "dial-fails";
        for (const auto& step : c.before) apply(call, step);
        // Leaves just what the checked steps do. For "'#' ends the number", the dial tone, its end
        // and two starts of the pause timer go here, and "cancel dial-pause | dial 51" is what
        // remains to compare.
        port.journal.clear();
        net.journal.clear();
        for (const auto& step : c.steps) apply(call, step);
        // Compared by name so that a failure prints the two states as words.
        EXPECT_STREQ(SipCall::name(call.state()), SipCall::name(c.end));
        EXPECT_EQ(join(port.journal), c.line);
        EXPECT_EQ(join(net.journal), c.network);
    }
}

// The network's tones a call out plays on the line, by what happens: each
// the line profile's (the port plays them), never a tone of the call's own.
TEST(SipCallTest, WhichToneForWhichEvent) {
    // Unlike Case, nothing is discarded: tones covers the whole run from a new call, which is why
    // the rows for calls out begin with "tone dial".
    struct Row {
        const char* what;
        std::vector<std::string> steps;
        const char* tones;  // the port's tone calls, in order
        // Only dial-fails and answer-fails are read in this test; the line can ring in every row.
        const char* setup = "";
    };
    // clang-format off
    const std::vector<Row> rows{
        {"off hook: dial tone", {"hookoff"}, "tone dial"},
        {"the first key ends it, the next keys play nothing", {"hookoff", "key:5", "key:5", "key:#"},
         "tone dial | tone none"},
        {"'#' alone neither dials nor ends it", {"hookoff", "key:#"}, "tone dial"},
        {"the far end rings (180): ringback, once", {"hookoff", "key:7", "timer:dial", "180", "180"},
         "tone dial | tone none | tone ringback"},
        {"early media without 180: no ringback", {"hookoff", "key:7", "key:#", "183", "200"}, "tone dial | tone none"},
        {"486 Busy Here", {"hookoff", "key:7", "key:#", "180", "refused:486"},
         "tone dial | tone none | tone ringback | gone busy"},
        {"600 Busy Everywhere", {"hookoff", "key:7", "key:#", "refused:600"}, "tone dial | tone none | gone busy"},
        {"603 Decline", {"hookoff", "key:7", "key:#", "refused:603"}, "tone dial | tone none | gone busy"},
        {"404 Not Found", {"hookoff", "key:7", "key:#", "refused:404"}, "tone dial | tone none | gone congestion"},
        {"408 Request Timeout", {"hookoff", "key:7", "key:#", "refused:408"}, "tone dial | tone none | gone congestion"},
        {"480 Temporarily Unavailable", {"hookoff", "key:7", "key:#", "refused:480"},
         "tone dial | tone none | gone congestion"},
        {"503 Service Unavailable", {"hookoff", "key:7", "key:#", "183", "refused:503"},
         "tone dial | tone none | gone congestion"},
        {"the call out fails without an answer", {"hookoff", "key:7", "key:#", "hangup"},
         "tone dial | tone none | gone congestion"},
        {"the number cannot be called", {"hookoff", "key:7", "key:#"}, "tone dial | tone none | gone congestion",
         "dial-fails"},
        {"the far end hangs up an answered call out", {"hookoff", "key:7", "key:#", "200", "hangup"},
         "tone dial | tone none | gone busy"},
        {"the far end hangs up a call in", {"invite", "hookoff", "hangup"}, "gone busy"},
        {"a call in that cannot be answered", {"invite", "hookoff"}, "gone busy", "answer-fails"},
        {"off hook again after the busy tone: dial tone", {"invite", "hookoff", "hangup", "hookon", "hookoff"},
         "gone busy | tone dial"},
    };
    // clang-format on
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        FakePort port;
        FakeNetwork net;
        net.dialWorks = std::string(r.setup) != "dial-fails";
        net.answerWorks = std::string(r.setup) != "answer-fails";
        SipCall call(port, net, CidStandard::Bell202, Cadence{});
        for (const auto& step : r.steps) apply(call, step);
        std::vector<std::string> tones;
        for (const auto& j : port.journal) {
            // Finding the prefix at position 0 means the entry starts with it. A call in that is
            // answered and then hung up also logs ring, hear, send and note entries; they are
            // dropped here and "gone busy" is left.
            if (j.rfind("tone ", 0) == 0 || j.rfind("gone ", 0) == 0) tones.push_back(j);
        }
        EXPECT_EQ(join(tones), r.tones);
    }
}

TEST(SipCallTest, ThePeerIsKnownWhileACallRingsOrIsUp) {
    FakePort port;
    FakeNetwork net;
    // A standard and cadence other than those of the remaining tests, to show that ring() gets
    // what the constructor was given.
    SipCall call(port, net, CidStandard::V23, Cadence{800, 3200});
    CallerId caller;
    EXPECT_TRUE(call.invite(caller, "127.0.0.1:5062"));
    // The ring is the first thing done to the line, before the note of the INVITE; the caller has
    // no number, hence the two spaces.
    EXPECT_EQ(port.journal.front(), "ring  v23 800/3200");
    EXPECT_EQ(call.peer(), "127.0.0.1:5062");
    // Comes from another port on purpose: the next check of peer() would show 5064 if a refused
    // INVITE replaced the peer.
    EXPECT_FALSE(call.invite(caller, "127.0.0.1:5064")) << "one call at a time";
    call.hookOff();
    EXPECT_EQ(call.peer(), "127.0.0.1:5062");
    call.farEndHungUp();
    // The peer is forgotten as soon as the far end hangs up, while the handset is still off hook
    // and the busy tone plays.
    EXPECT_EQ(call.peer(), "");
}

// invite() answers false, and the account then 486, for a line that cannot
// ring (off hook after a call, unplugged), one dialling, and one with a call.
TEST(SipCallTest, AnInviteTheLineCannotTakeIsRefused) {
    struct Row {
        const char* what;
        std::vector<std::string> before;
        // True in the rows where the call itself is the reason to refuse, so that a line unable to
        // ring cannot be what makes them pass.
        bool lineRings;
    };
    for (const Row& r : std::vector<Row>{{"the line cannot ring", {}, false},
                                         {"off hook, dialling", {"hookoff"}, true},
                                         {"a call rings already", {"invite"}, true},
                                         {"a call is up", {"invite", "hookoff"}, true},
                                         {"busy tone after a call", {"invite", "hookoff", "hangup"}, true}}) {
        SCOPED_TRACE(r.what);
        FakePort port;
        FakeNetwork net;
        SipCall call(port, net, CidStandard::Bell202, Cadence{});
        for (const auto& step : r.before) apply(call, step);
        // Set after the steps that lead up to the state, since those with an invite need a line
        // that rings.
        port.ringWorks = r.lineRings;
        // The state is compared with itself before the INVITE, not with Idle, because four of the
        // five rows start elsewhere.
        const S before = call.state();
        EXPECT_FALSE(call.invite(CallerId{}, "127.0.0.1:5064"));
        EXPECT_STREQ(SipCall::name(call.state()), SipCall::name(before));
    }
    // The counterpart to the rows above: without it, an invite() that refused everything would
    // pass this test.
    FakePort port;
    FakeNetwork net;
    SipCall call(port, net, CidStandard::Bell202, Cadence{});
    EXPECT_TRUE(call.invite(CallerId{}, "127.0.0.1:5064")) << "an idle line that rings takes it";
}

TEST(SipCallTest, ANumberKeepsItsFirstSixtyFourKeys) {
    FakePort port;
    FakeNetwork net;
    SipCall call(port, net, CidStandard::Bell202, Cadence{});
    call.hookOff();
    // Runs through the digits 0 to 9 ten times and never gives '#', which would end the number
    // early.
    for (int i = 0; i < 100; ++i) call.key(static_cast<char>('0' + i % 10));
    call.key('#');
    // The dial entry is the last, after the cancelled pause timer. Were the journal empty, the
    // index would wrap round to a huge value and at() would throw instead of reading outside it.
    const std::string dialled = net.journal.at(net.journal.size() - 1);
    // Compares lengths: the five characters of "dial " plus kMaxDigits, though 100 keys were
    // pressed.
    EXPECT_EQ(dialled.size(), std::string("dial ").size() + SipCall::kMaxDigits);
}

}  // namespace
