// SPDX-License-Identifier: Apache-2.0
#pragma once
// The control protocol: one command line in, one reply line out, "OK ..." or
// "ERR <sentence>". A command that fails changes nothing. Lines are numbered
// 1 and 2 on the wire, as the console shows them. Words and quoting, and the
// limits of every value, are in ProtocolValues.h.
//
//   version                                  OK 2: this protocol's version
//   status                                   OK line 1 plugged on-hook ...; line 2 ...
//   state                                    OK {JSON}: the whole state of both lines
//   watch | unwatch                          over the socket only: after "OK", the
//                                            connection also receives event lines,
//                                            EVENT MS LINE KIND [DETAIL], MS the box
//                                            time in ms, DETAIL one quoted word;
//                                            "EVENT MS - lost N" when it fell behind
//   levels | unlevels                        over the socket only: after "OK", the
//                                            connection also receives, every 50 ms
//                                            a line, LEVEL MS LINE DBM0 B0,...,B127:
//                                            the level and 128 bins of 31.25 Hz
//                                            from 0 Hz, each in whole dBm0 (-100
//                                            floor); measured only while asked for
//   states | unstates                        over the socket only: after "OK", the
//                                            connection also receives STATE {JSON},
//                                            the state as "state" answers it, at
//                                            once and whenever it changes
//                                            (now_ms aside), at most every 150 ms
//   plug LINE | unplug LINE | offhook LINE | onhook LINE
//   quiet LINE                               silences the far end (audio, tone, caller ID)
//   hangup LINE                              the far end hangs up: busy tone while off hook
//   ring LINE [COUNT [ON_MS OFF_MS]|stop]    COUNT 0..100, 0: until answered; ON_MS
//                                            100..10000, OFF_MS 0..20000; ERR off hook
//   call [bad-checksum] LINE bell202|v23|dtmf|profile COUNT TIME NUMBER [NAME]
//        TIME MMDDHHMM or "-" (now); NUMBER 1-20 digits, private or
//        unavailable; NAME UTF-8, at most 50 bytes once in code page 936
//        (not with dtmf); ERR off hook; bad-checksum: the FSK message fails
//        its checksum
//   dial LINE KEYS [TONE_MS PAUSE_MS]        KEYS 1-64 of 0-9 * # A-D; ERR beyond
//                                            256 keys waiting; onhook drops them
//   play LINE PATH                           absolute PATH of any sound file
//   tone LINE HZ MS DBM0                     HZ 20..3800, MS 1..3600000, DBM0 -90..3
//   tone LINE dial|ringback|busy|congestion|off
//                                            the network's tone, by the line's profile
//   noise LINE DBM0|off                      DBM0 -90..0
//   profile LINE [cn|us|uk|de|nl]            the line's country: ring, caller ID, tones;
//                                            without NAME, OK and the line's
//   loss LINE DB                             the far end's loss, -20..120 dB
//   tap LINE PATH|off                        the line's exact audio into a 16-bit WAV at
//                                            absolute PATH (LineTaps.h), or stop
//   attach LINE [ADDR:PORT] [sip:PEER] ...   the line answers SIP calls on ADDR:PORT, UDP
//                                            and TCP (127.0.0.1:5070, :5072 for line 2);
//                                            its other words are AttachWords.h's
//   detach LINE                              hangs up its SIP call, stops listening

#include "ControlServer.h"
#include "CoreLock.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qzbox {

class BoxCore;
class LineTaps;
namespace sip {
class Gateway;
}

class CommandInterpreter final {
public:
    // Locks mutex around every use of core.
    CommandInterpreter(BoxCore& core, CoreLock& mutex) : core_(core), mutex_(mutex.caughtUp()) {}
    CommandInterpreter(const CommandInterpreter&) = delete;
    CommandInterpreter& operator=(const CommandInterpreter&) = delete;

    // session: the connection's, which watch and unwatch change; null
    // in-process, where there is nothing to push events to.
    std::string run(std::string_view line, ClientSession* session = nullptr);
    // EVENT and LEVEL lines a subscribed session has not seen yet, and the
    // STATE line when its state changed.
    std::string eventsFor(ClientSession& session);
    // Levels and spectra are measured only while some client wants them.
    void setAnalysis(bool on);

    static constexpr int kProtocolVersion = 2;
    // The least time between two STATE lines to one connection: a recording's
    // seconds or a tone's time left change at every push, and a client reads
    // words at this pace anyway (the panel polled every 250 ms).
    static constexpr int kStateSpacingMs = 150;

    // The SIP side, made on first use when create (null: none, or none yet).
    // Never called with the core's lock held.
    using SipSide = std::function<sip::Gateway*(bool create)>;
    void setSip(SipSide sip) { sip_ = std::move(sip); }
    // Each line's capture (null: tap is refused). Never called with the core's lock held.
    void setTaps(LineTaps* taps) { taps_ = taps; }

    // Every command's name, in the order the unknown command's reply gives them.
    static std::vector<std::string_view> commandNames();

    struct Request;  // one command's verb, its remaining words and its session

private:
    static const auto& verbs();
    // One per command (or per family that shares its words); each parses
    // its words, takes the core's lock only to act, and answers.
    std::string version(Request& r);
    std::string status(Request& r);
    std::string state(Request& r);
    std::string watch(Request& r);
    std::string levels(Request& r);
    std::string states(Request& r);
    // The state's "lines" array, and the box time it holds for, in nowMs;
    // the whole state around it.
    std::string linesJson(std::string& nowMs);
    static std::string stateJson(const std::string& nowMs, const std::string& lines);
    std::string lineSwitch(Request& r);
    std::string ring(Request& r);
    std::string call(Request& r);
    std::string dial(Request& r);
    std::string play(Request& r);
    std::string tone(Request& r);
    std::string noise(Request& r);
    std::string profile(Request& r);
    std::string loss(Request& r);
    std::string tap(Request& r);
    std::string attach(Request& r);

    SipSide sip_;
    LineTaps* taps_ = nullptr;
    BoxCore& core_;
    CoreLock::CaughtUp& mutex_;
};

}  // namespace qzbox
