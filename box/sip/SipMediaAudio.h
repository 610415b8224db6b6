// SPDX-License-Identifier: Apache-2.0
#pragma once
// A call's audio on the device thread's side: the far end's stream as the
// line pulls it (with the far end's keys sounded through the core's DTMF
// generator) and the line's audio queued for the loop to send.

#include "AudioQueue.h"
#include "Ports.h"
#include "RtpStream.h"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace qzbox::sip {

// The far end's stream as the loop places it and the device thread plays it.
// The mutex is held for one packet's placing or one block's pull: no I/O,
// no other lock, inside it.
struct FarEndShared {
    std::mutex mutex;
    rtp::RtpReceiver receiver;
    std::vector<std::pair<char, int>> infoKeys;  // keys sent by INFO, ms each
};

// The far end's audio for the line, from shared.
std::unique_ptr<SampleSource> farEndSource(std::shared_ptr<FarEndShared> shared);

// The line's audio into queue; wake (an eventfd) is written once a whole
// 20 ms frame waits.
std::unique_ptr<SampleSink> nearEndSink(std::shared_ptr<AudioQueue> queue, int wake);

}  // namespace qzbox::sip
