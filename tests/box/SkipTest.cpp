// SPDX-License-Identifier: Apache-2.0
#include "BoxCore.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace qzbox {
namespace {

// Everything the public interface answers about the box, as text. The
// queries that change state (takeKey, takeCid) are script steps instead.
std::string answers(const BoxCore& box) {
    std::ostringstream s;
    // The clock and the idle flag come first, so a failed comparison shows at once whether the two
    // boxes even stand at the same instant.
    s << "now " << box.now() << " idle " << box.idle();
    for (int line : {0, 1}) {
        const LineState st = box.state(line);
        // Most facts are printed twice, once from the single query and once from the LineState
        // snapshot, so the text also changes if only one of the two paths goes wrong. The hook
        // appears as opposites, onHook beside offHook. A noise level that is not set prints as
        // -999, a level no script uses.
        s << "\nline " << line << ": plugged " << box.plugged(line) << st.plugged << " onHook " << box.onHook(line)
          << st.offHook << " ringing " << box.ringing(line) << st.ringing << " ringActive " << st.ringActive
          << " playing " << box.playing(line) << st.playing << " pending " << box.pendingKeys(line) << "/"
          << st.keysToDial << " silent " << box.silentFor(line, 0) << box.silentFor(line, 100)
          << box.silentFor(line, 2500) << " silentMs " << st.silentMs << " far " << st.farEnd.audio << st.farEnd.tone
          << st.farEnd.toneMsLeft << st.farEnd.cidPending << st.farEnd.cidSending << " noise "
          << st.farEnd.noiseDbm0.value_or(-999) << " keys " << st.keysArmed << st.keysQueued << " cids " << st.cidArmed
          << st.cidsQueued << " now " << st.now;
    }
    return s.str();
}

std::string newEvents(const BoxCore& box, std::uint64_t& cursor) {
    std::vector<LineEvent> events;
    // The returned cursor replaces the caller's, so the next call starts where this one ended.
    // Each box needs a cursor of its own.
    cursor = box.readEvents(cursor, events);
    std::string s;
    for (const auto& e : events)
        s += std::to_string(e.at) + " " + std::to_string(e.line) + " " + lineEventName(e.kind) + " " + e.detail + "\n";
    return s;
}

using Action = std::function<void(BoxCore&, std::string& taken)>;

// An action runs once on each of the two boxes, so it must depend on nothing but the box it is
// given and must put what it takes into the string passed along.
struct Step {
    int atMs;
    Action act;
};

struct Script {
    const char* name;
    int endMs;
    int gridMs;  // compare also at every multiple of this (0: at the steps only)
    std::vector<Step> steps;
    std::string taken;  // what the script's takes found
};

void takeAll(BoxCore& box, int line, std::string& taken) {
    for (int k = box.takeKey(line); k != BoxCore::kNoKey; k = box.takeKey(line))
        taken += "key " + std::to_string(line) + " " + std::to_string(k) + "\n";
    while (auto id = box.takeCid(line))
        taken += "cid " + std::to_string(line) + " " + id->time + "|" + id->number + "|" + id->name + "\n";
}

// Every script gives the actions by time, then the exact text its takes must have collected by the
// end. Takes that find nothing add nothing, so an expected text also proves that the earlier takes
// came up empty.
std::vector<Script> scripts() {
    // clang-format off
    return {
        {"ring cadences", 20000, 250,
         {{0, [](BoxCore& b, std::string&) { b.ring(0, 3); b.ring(1, 0, {400, 200}); }},
          {9000, [](BoxCore& b, std::string&) { b.stopRing(1); }}}, ""},
        {"plug, unplug and noise around the silence level", 16000, 250,
         {{0, [](BoxCore& b, std::string&) { b.setPlugged(1, false); b.setNoise(0, -70); }},
          {3000, [](BoxCore& b, std::string&) { b.setPlugged(1, true); }},
          {4500, [](BoxCore& b, std::string&) { b.setNoise(0, -60); b.setNoise(1, -60.3); }},
          {7000, [](BoxCore& b, std::string&) { b.setNoise(0, -55); b.setNoise(1, -200); }},
          {9000, [](BoxCore& b, std::string&) { b.setPlugged(0, false); b.ring(0, 0); }},
          {12000, [](BoxCore& b, std::string&) { b.setPlugged(0, true); }}}, ""},
        {"hook changes and arming, then keys right after a skip", 23000, 250,
         {{0,
           [](BoxCore& b, std::string&) {
               for (int line : {0, 1}) {
                   b.armDtmf(line);
                   b.armCid(line);
               }
               b.setNoise(1, -30);
           }},
          {2000, [](BoxCore& b, std::string&) { b.setOffHook(0, true); }},
          {2500, [](BoxCore& b, std::string& t) { takeAll(b, 0, t); b.setOffHook(0, false); }},
          {6000, [](BoxCore& b, std::string&) { b.ring(1, 2); }},
          {8000, [](BoxCore& b, std::string&) { b.setOffHook(1, true); }},
          {13000,
           [](BoxCore& b, std::string& t) {
               // Drained before dialling, so the keys taken half a second later can only come from
               // the dialling below. The expected text begins with "key 0 5", which means this
               // take and the one at 2500 ms find nothing.
               takeAll(b, 0, t);
               b.dial(0, "5", 40, 40);
               b.dial(1, "9#", 40, 40);
           }},
          {13500, [](BoxCore& b, std::string& t) { takeAll(b, 0, t); takeAll(b, 1, t); }},
          {14000, [](BoxCore& b, std::string&) { b.setOffHook(0, false); b.setOffHook(1, false); }},
          {20000, [](BoxCore& b, std::string&) { b.armDtmf(0); b.dial(0, "#", 40, 40); }},
          {20777, [](BoxCore& b, std::string&) { b.dial(1, "0123456789*#ABCD", 40, 40); }},
          {21000, [](BoxCore& b, std::string& t) { takeAll(b, 0, t); }},
          {22500, [](BoxCore& b, std::string& t) { takeAll(b, 1, t); }}}, "key 0 5\nkey 1 9\nkey 1 11\nkey 0 11\n"
         "key 1 0\nkey 1 1\nkey 1 2\nkey 1 3\nkey 1 4\nkey 1 5\nkey 1 6\nkey 1 7\n"
         "key 1 8\nkey 1 9\nkey 1 10\nkey 1 11\nkey 1 12\nkey 1 13\nkey 1 14\nkey 1 15\n"},
        {"calls after a skip", 24000, 500,
         {{0, [](BoxCore& b, std::string&) { b.armCid(0); b.armCid(1); }},
          {9000, [](BoxCore& b, std::string& t) { takeAll(b, 0, t); takeAll(b, 1, t); }},
          {10000, [](BoxCore& b, std::string&) { b.call(0, {"", "5551234", "ALICE"}, CidStandard::V23, 1); }},
          {10250, [](BoxCore& b, std::string&) { b.call(1, {"", "13912345678", ""}, CidStandard::Dtmf, 2); }},
          {16000, [](BoxCore& b, std::string& t) { takeAll(b, 0, t); takeAll(b, 1, t); }}},
         "cid 0 01-01 00:00|5551234|ALICE\ncid 1 01-01 00:00|13912345678|\n"},
        {"ten minutes at once", 601000, 0,
         {{0,
           [](BoxCore& b, std::string&) {
               // With no grid, the boxes go from sample 1017 straight to sample 4800000, one skip
               // of 4798983 samples while both lines ring.
               b.ring(0, 0);
               b.ring(1, 50, {1000, 2000});
               b.armDtmf(0);
               b.setNoise(1, -61);
           }},
          {600000, [](BoxCore& b, std::string& t) { takeAll(b, 0, t); b.armDtmf(0); b.dial(0, "7", 40, 40); }},
          {600500, [](BoxCore& b, std::string& t) { takeAll(b, 0, t); }}}, "key 0 7\n"},
    };
    // clang-format on
}

TEST(BoxCoreSkip, AnswersAsAdvancingSampleBySampleWould) {
    for (const Script& script : scripts()) {
        SCOPED_TRACE(script.name);
        std::set<std::uint64_t> instants;
        for (const Step& s : script.steps) {
            // Eight samples make a millisecond. The two extra instants look at the box shortly
            // after the action, at distances that are no whole milliseconds: a step at 20777 ms
            // gives samples 166216, 166241 and 167233.
            const auto at = static_cast<std::uint64_t>(s.atMs) * 8;
            instants.insert({at, at + 25, at + 1017});
        }
        // A grid of 0 must not enter the loop, because t would never grow.
        if (script.gridMs > 0)
            for (int t = 0; t <= script.endMs; t += script.gridMs) instants.insert(static_cast<std::uint64_t>(t) * 8);
        instants.insert(static_cast<std::uint64_t>(script.endMs) * 8);

        BoxCore stepped;
        BoxCore skipped;
        std::uint64_t steppedCursor = 0;
        std::uint64_t skippedCursor = 0;
        std::string steppedTaken;
        std::string skippedTaken;
        std::string steppedEvents;
        std::string skippedEvents;
        bool skippedWhileIdle = false;
        // The set is sorted and free of duplicates, so the unsigned differences to now() below
        // cannot wrap around.
        for (const std::uint64_t at : instants) {
            // The instants after a late step may lie beyond the end, and the order of the set
            // makes the first of them the place to stop.
            if (at > static_cast<std::uint64_t>(script.endMs) * 8) break;
            // Must be read before the skip, which moves now(). Only an idle span of more than 400
            // samples, 50 ms, counts as a real skip.
            skippedWhileIdle = skippedWhileIdle || (skipped.idle() && at - skipped.now() > 400);
            stepped.advance(at - stepped.now());
            skipped.skip(at - skipped.now());
            // Compared before the actions of this instant run, so their effect is first seen at
            // the instant 25 samples later. A failure leaves the whole test, and the remaining
            // scripts do not run.
            ASSERT_EQ(answers(skipped), answers(stepped)) << "at " << at;
            steppedEvents += newEvents(stepped, steppedCursor);
            skippedEvents += newEvents(skipped, skippedCursor);
            // The whole history is compared, not just the new part, so a failure shows the events
            // leading up to it.
            ASSERT_EQ(skippedEvents, steppedEvents) << "by " << at;
            // All steps are searched at each instant, so their order in the list matters only
            // between steps of the same time.
            for (const Step& s : script.steps)
                if (static_cast<std::uint64_t>(s.atMs) * 8 == at) {
                    s.act(stepped, steppedTaken);
                    s.act(skipped, skippedTaken);
                }
            ASSERT_EQ(skippedTaken, steppedTaken) << "at " << at;
        }
        // These guard against a script that passes without testing anything: one that never
        // skipped while idle, or one that caused no events.
        EXPECT_TRUE(skippedWhileIdle) << "the script never skipped an idle span";
        EXPECT_NE(steppedEvents, "");
        // Checking one box is enough, as the loop has already found both texts equal.
        EXPECT_EQ(steppedTaken, script.taken);
    }
}

TEST(BoxCoreSkip, IdleWhileNothingSoundsButNoise) {
    // Lives outside the loop, so the pointers given to setMonitor and setFarEndListener outlast
    // every box that holds them.
    test::CaptureSink sink;
    struct Case {
        const char* name;
        std::function<void(BoxCore&)> set;
        bool idle;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"fresh", [](BoxCore&) {}, true},
        {"armed, ringing, unplugged, noisy",
         [](BoxCore& b) {
             // All of these are set together, and the box must still count as idle.
             b.armDtmf(0);
             b.armCid(1);
             b.ring(0, 0);
             b.setPlugged(1, false);
             b.setNoise(0, -20);
         },
         true},
        {"far-end audio", [](BoxCore& b) { b.setFarEnd(1, test::play({1, 2, 3})); }, false},
        {"tone", [](BoxCore& b) { b.tone(0, 440, 100, -20); }, false},
        {"caller identity to come", [](BoxCore& b) { b.call(1, {"", "1", ""}, CidStandard::Bell202); }, false},
        {"dialling", [](BoxCore& b) { b.dial(0, "1"); }, false},
        {"playback", [](BoxCore& b) { b.setPlayback(0, test::play({1})); }, false},
        {"recorder", [](BoxCore& b) { b.setRecorder(1, std::make_unique<test::CaptureSink>()); }, false},
        {"monitor", [&sink](BoxCore& b) { b.setMonitor(0, &sink); }, false},
        {"far-end listener", [&sink](BoxCore& b) { b.setFarEndListener(1, &sink); }, false},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new box for each case, asked without advancing, so idle() has to reflect the setting
        // immediately.
        BoxCore box;
        c.set(box);
        EXPECT_EQ(box.idle(), c.idle);
    }
}

}  // namespace
}  // namespace qzbox
