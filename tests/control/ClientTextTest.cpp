// SPDX-License-Identifier: Apache-2.0
// What a client reads from the box and from a person, without a box: event
// lines, the state and a path through it, and a ring cadence.
#include "BoxEvent.h"
#include "BoxState.h"
#include "Cadence.h"
#include "ProtocolValues.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using qzbox::BoxEvent;
using qzbox::field;
using qzbox::Json;

// Feeds literal text to the event parser, the state reader with its path lookup, and the ring
// cadence parser, and checks what they accept and what they refuse. Each reports failure in its
// own way: an unreadable event or state is an empty optional, a path that finds nothing is a null
// value, and a bad cadence throws ValueError with a fixed message. Callers therefore have to test
// the optional before using it, but can read a looked-up value directly.
TEST(BoxEventLine, EachPartIsReadAndAnythingElseIsNoEvent) {
    struct Case {
        std::string line;
        double ms;
        // Zero-based, unlike the text: "1" becomes 0, "2" becomes 1, and "-" becomes -1.
        int lineIndex;
        const char* kind;
        // Unset when the line ends after its kind; detailFields() is then empty too.
        std::optional<std::string> detail;
        // The detail split at tabs with empty parts kept, so a detail of two tabs gives three
        // empty fields.
        std::vector<std::string> fields;
    };
    // clang-format off
    const Case cases[] = {
        {"EVENT 4294.125 1 ring-on", 4294.125, 0, "ring-on", std::nullopt, {}},
        {"EVENT 1500 - lost 37", 1500, -1, "lost", "37", {"37"}},
        {"EVENT 5790 2 cid-sent \"bell202\t13800138000\t张三\"",
         5790,
         1,
         "cid-sent",
         "bell202\t13800138000\t张三",
         {"bell202", "13800138000", "张三"}},
        {"EVENT 10 1 recording-started \"/tmp/a\\\\b \\\"c\\\".wav\"",
         10,
         0,
         "recording-started",
         "/tmp/a\\b \"c\".wav",
         {"/tmp/a\\b \"c\".wav"}},
        {"EVENT 0 2 cid-decoded \"\t\t\"", 0, 1, "cid-decoded", "\t\t", {"", "", ""}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto e = BoxEvent::parse(c.line);
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->ms, c.ms);
        EXPECT_EQ(e->line, c.lineIndex);
        EXPECT_EQ(e->kind, c.kind);
        EXPECT_EQ(e->detail, c.detail);
        EXPECT_EQ(e->detailFields(), c.fields);
    }
    EXPECT_EQ(BoxEvent::parse("EVENT 4294.125 1 ring-on")->at, "4294.125") << "the time as the box wrote it";

    // Near misses, each breaking a rule: the time must be a finite number with nothing attached,
    // the line must be 1, 2 or "-", a kind must follow, and quotes must close, may not begin
    // inside a word and may not hold the escape \x.
    for (const char* notAnEvent :
         {"", "OK", "EVENT", "EVENT 10", "EVENT 10 1", "LEVEL 100 1 -40 -50,-60", "EVENTS 10 1 ring-on",
          "EVENT ten 1 ring-on", "EVENT 10ms 1 ring-on", "EVENT inf 1 ring-on", "EVENT nan 1 ring-on",
          "EVENT 10 0 ring-on", "EVENT 10 3 ring-on", "EVENT 10 12 ring-on", "EVENT 10 1 \"ring-on",
          "EVENT 10 1 ring-on \"a\\x\"", "EVENT 10 1 a\"b"}) {
        SCOPED_TRACE(notAnEvent);
        EXPECT_FALSE(BoxEvent::parse(notAnEvent).has_value());
    }
}

TEST(BoxStateReply, OnlyAnOkWithTwoLinesIsAState) {
    const auto state =
        qzbox::stateFrom(R"(OK {"protocol":2,"now_ms":12.5,"lines":[{"line":1,"far_end":{"tone":{"hz":440}},)"
                         R"("sip":{"ring_ms":[800,3200]}},{"line":2,"recording":{"path":"/r/\u5f55.wav"}}]})");
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(qzbox::number(field(*state, "now_ms")), 12.5);
    EXPECT_EQ(qzbox::number(field(*state, "lines/0/far_end/tone/hz")), 440);
    EXPECT_EQ(qzbox::number(field(*state, "lines/0/sip/ring_ms/1")), 3200);
    EXPECT_EQ(qzbox::text(field(*state, "lines/1/recording/path")), "/r/录.wav");

    // The word OK is case-sensitive, "lines" must be an array of exactly two entries inside an
    // object, and nothing may follow that object.
    for (const char* notAState :
         {"OK", "OK ", "ERR no box", R"(OK {"lines":[{}]})", R"(OK {"lines":[{},{},{}]})", R"(OK {"lines":{}})",
          R"(OK [{},{}])", R"(OK {"lines":[{},{}]} trailing)", R"(OK {"lines":[{},{}])", "ok {\"lines\":[{},{}]}"}) {
        SCOPED_TRACE(notAState);
        EXPECT_FALSE(qzbox::stateFrom(notAState).has_value());
    }
    // A path in another encoding than UTF-8 still leaves the state readable.
    const auto latin1 = qzbox::stateFrom("OK {\"lines\":[{\"file\":\"/r/caf\xe9.wav\"},{}]}");
    ASSERT_TRUE(latin1.has_value());
    // The byte E9 followed by a dot is not valid UTF-8; it becomes U+FFFD, which is EF BF BD in
    // UTF-8, and the rest of the path survives.
    EXPECT_EQ(qzbox::text(field(*latin1, "lines/0/file")), "/r/caf\xEF\xBF\xBD.wav");
}

TEST(BoxStateReply, APathThatLeadsNowhereReadsAsNull) {
    // The second entry of "lines" is the bare number 7, so "lines/1" finds a value while
    // "lines/1/plugged" tries to step into something that has no members.
    const Json state = Json::parse(R"({"lines":[{"plugged":true,"hook":"off","keys":{"queued":2},)"
                                   R"("far_end":{"file":null,"loss_db":"loud"}},7]})");
    // An index must be plain decimal digits within the array: "-1", "0x0" and a number too large
    // for an integer type all read as null. An empty step, as in "lines//plugged", is null as
    // well, whereas a wholly empty path yields the root.
    struct Case {
        const char* path;
        bool isNull;
        bool isTrue;
        double number;
        const char* text;
    };
    // clang-format off
    const Case cases[] = {
        {"lines/0/plugged", false, true, 0, ""},
        {"lines/0/hook", false, false, 0, "off"},
        {"lines/0/keys/queued", false, false, 2, ""},
        {"lines/0/far_end/file", true, false, 0, ""},
        {"lines/0/far_end/loss_db", false, false, 0, "loud"},  // a number of the wrong type reads 0
        {"lines/0/missing", true, false, 0, ""},
        {"lines/0/plugged/deeper", true, false, 0, ""},
        {"lines/1", false, false, 7, ""},
        {"lines/1/plugged", true, false, 0, ""},
        {"lines/2", true, false, 0, ""},
        {"lines/-1", true, false, 0, ""},
        {"lines/0x0", true, false, 0, ""},
        {"lines/99999999999999999999999", true, false, 0, ""},
        {"lines//plugged", true, false, 0, ""},
        {"", false, false, 0, ""},  // the whole
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const Json& v = field(state, c.path);
        // All four readers run on every value, so each also meets types it does not handle and
        // must fall back to false, 0 or "". The string "off", for example, is not null, not true,
        // reads as the number 0 and as the text "off".
        EXPECT_EQ(v.is_null(), c.isNull);
        EXPECT_EQ(qzbox::isTrue(v), c.isTrue);
        EXPECT_EQ(qzbox::number(v), c.number);
        EXPECT_EQ(qzbox::text(v), c.text);
    }
}

TEST(RingCadence, OnAndOffWithinTheBoxsLimits) {
    namespace pv = qzbox::protocol;
    const auto c = pv::ringCadence("800/3200", "the ring");
    EXPECT_EQ(c.onMs, 800);
    EXPECT_EQ(c.offMs, 3200);
    // The limits themselves are accepted: 100 and 10000 for the on time, 0 and 20000 for the off
    // time. The table below goes one step past two of them, with 99 and 20001.
    EXPECT_EQ(pv::ringCadence("100/0", "the ring").offMs, 0);
    EXPECT_EQ(pv::ringCadence("10000/20000", "the ring").onMs, 10000);
    // The text splits at the first slash, so "1000/4000/1" has the off time "4000/1", which is no
    // whole number. An empty part, a trailing space and a number too big to hold get the same
    // message as one out of range.
    struct Refused {
        const char* word;
        const char* why;
    };
    // clang-format off
    const Refused refused[] = {
        {"1000", "the cadence must be ON_MS/OFF_MS"},
        {"", "the cadence must be ON_MS/OFF_MS"},
        {"99/4000", "the ring's on time must be a whole number from 100 to 10000"},
        {"1000/20001", "the ring's off time must be a whole number from 0 to 20000"},
        {"/4000", "the ring's on time must be a whole number from 100 to 10000"},
        {"1000/", "the ring's off time must be a whole number from 0 to 20000"},
        {"1000/4000/1", "the ring's off time must be a whole number from 0 to 20000"},
        {"1000 /4000", "the ring's on time must be a whole number from 100 to 10000"},
        {"99999999999999999999/1", "the ring's on time must be a whole number from 100 to 10000"},
    };
    // clang-format on
    for (const auto& r : refused) {
        SCOPED_TRACE(r.word);
        try {
            // The second argument only names the value when the slash is missing; the messages
            // about a single part say "the ring's" whatever is passed here.
            pv::ringCadence(r.word, "the cadence");
            // Reached only when nothing was thrown; without it a wrongly accepted cadence would
            // pass unnoticed.
            ADD_FAILURE() << "taken";
        } catch (const pv::ValueError& e) {
            EXPECT_STREQ(e.what(), r.why);
        }
    }
}
