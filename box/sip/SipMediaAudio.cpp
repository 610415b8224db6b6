// SPDX-License-Identifier: Apache-2.0
#include "SipMediaAudio.h"

#include "Dialler.h"
#include "LineAudio.h"
#include "SipText.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace qzbox::sip {
namespace {

constexpr std::size_t kFrame = rtp::kFrameSamples;  // 20 ms of 8 kHz
// The pause between two of the far end's keys when the first did not end.
constexpr std::size_t kKeyGapMs = 60;

// The far end as the line hears it, pulled block by block in the line's own
// time; its keys sound through the core's own DTMF generator, in the stretch
// the receiver muted for them.
class FarEndSource final : public SampleSource {
public:
    explicit FarEndSource(std::shared_ptr<FarEndShared> shared) : shared_(std::move(shared)) {}
    std::size_t read(std::int16_t* out, std::size_t n) override {
        std::vector<rtp::KeyEvent> events;
        std::vector<std::pair<char, int>> info;
        std::uint32_t held = 0;
        {
            std::lock_guard lock(shared_->mutex);
            shared_->receiver.pull(out, n);
            events = shared_->receiver.takeKeys();
            held = shared_->receiver.held();
            info.swap(shared_->infoKeys);
        }
        for (const auto& e : events) {
            if (e.phase == rtp::KeyEvent::Phase::Start) {
                // The key sounds where the stream has it, in the stretch the
                // receiver muted for it: as far ahead as the stream is held,
                // less what of the key has come already.
                start(e.key, held > e.duration ? held - e.duration : 0);
            } else {
                finish(e.ms());
            }
        }
        for (const auto& [key, ms] : info) {
            start(key, 0);
            finish(ms);
        }
        mix(out, n);
        return n;
    }

private:
    void start(char key, std::size_t after) {
        // A key whose end never came (its end packets lost) stops for a
        // pause before the next, so that a receiver hears two keys.
        gap_ = std::max<std::size_t>(after, left_ > 0 ? kKeyGapMs * kSamplesPerMs : 0);
        keys_.reset();
        keys_.dial(std::string(1, key), text::kMaxKeyMs, 10);
        left_ = static_cast<std::size_t>(text::kMaxKeyMs) * kSamplesPerMs;
        played_ = 0;
    }
    // The key lasts ms in all (at least what a receiver needs to hear it).
    void finish(int ms) {
        const std::size_t total =
            static_cast<std::size_t>(std::clamp(ms, text::kMinKeyMs, text::kMaxKeyMs)) * kSamplesPerMs;
        left_ = total > played_ ? total - played_ : 0;
    }
    void mix(std::int16_t* out, std::size_t n) {
        std::size_t at = std::min(n, gap_);
        gap_ -= at;
        while (at < n && left_ > 0) {
            const std::size_t m = std::min({n - at, left_, static_cast<std::size_t>(kBlock)});
            MixBlock acc{};
            keys_.process(acc.data(), static_cast<int>(m), clock_);
            clock_ += m;
            for (std::size_t i = 0; i < m; ++i) {
                out[at + i] = static_cast<std::int16_t>(std::clamp(out[at + i] + acc[i], -32768.0f, 32767.0f));
            }
            at += m;
            left_ -= m;
            played_ += m;
        }
    }

    std::shared_ptr<FarEndShared> shared_;
    Dialler keys_;
    std::uint64_t clock_ = 0;
    std::size_t left_ = 0;
    std::size_t played_ = 0;
    std::size_t gap_ = 0;
};

// What the far end hears, taken on the device thread under the core's lock:
// queued, and the loop woken once a whole frame waits (an eventfd write,
// which never blocks).
class NearEndSink final : public SampleSink {
public:
    NearEndSink(std::shared_ptr<AudioQueue> queue, int wake) : queue_(std::move(queue)), wake_(wake) {}
    void write(const std::int16_t* samples, std::size_t n) override {
        queue_->push(samples, n);
        if (queue_->available() >= kFrame) {
            const std::uint64_t one = 1;
            (void)!::write(wake_, &one, sizeof one);
        }
    }

private:
    std::shared_ptr<AudioQueue> queue_;
    int wake_;
};

}  // namespace

std::unique_ptr<SampleSource> farEndSource(std::shared_ptr<FarEndShared> shared) {
    return std::make_unique<FarEndSource>(std::move(shared));
}

std::unique_ptr<SampleSink> nearEndSink(std::shared_ptr<AudioQueue> queue, int wake) {
    return std::make_unique<NearEndSink>(std::move(queue), wake);
}

}  // namespace qzbox::sip
