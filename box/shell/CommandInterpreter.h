#pragma once
// The control protocol: one command line in, one reply line out, "OK ..." or
// "ERR <sentence>". A command that fails changes nothing. Lines are numbered
// 1 and 2 on the wire, as the console shows them. Words and quoting, and the
// limits of every value, are in ProtocolValues.h.
//
//   status
//   plug LINE | unplug LINE | offhook LINE | onhook LINE
//   quiet LINE                               silences the far end (audio, tone, caller ID)
//   ring LINE [COUNT|stop]                   COUNT 0..100, 0: until answered; ERR off hook
//   call LINE bell202|v23|dtmf COUNT TIME NUMBER [NAME]
//        TIME MMDDHHMM or "-" (now); NUMBER 1-20 digits, private or
//        unavailable; NAME UTF-8, at most 50 bytes once in code page 936
//        (not with dtmf); ERR off hook
//   dial LINE KEYS [TONE_MS PAUSE_MS]        KEYS 1-64 of 0-9 * # A-D; ERR beyond
//                                            256 keys waiting; onhook drops them
//   play LINE PATH                           absolute PATH of any sound file
//   tone LINE HZ MS DBM0                     HZ 20..3800, MS 1..3600000, DBM0 -90..3
//   noise LINE DBM0|off                      DBM0 -90..0

#include "CoreLock.h"

#include <string>
#include <string_view>

namespace qzbox {

class BoxCore;

class CommandInterpreter final {
public:
    // Locks mutex around every use of core.
    CommandInterpreter(BoxCore& core, CoreLock& mutex) : core_(core), mutex_(mutex) {}
    CommandInterpreter(const CommandInterpreter&) = delete;
    CommandInterpreter& operator=(const CommandInterpreter&) = delete;

    std::string run(std::string_view line);

private:
    BoxCore& core_;
    CoreLock& mutex_;
};

}  // namespace qzbox
