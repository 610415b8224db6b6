#include "BoxCore.h"

namespace qzbox {

struct BoxCore::Impl {
    std::uint64_t now = 0;
};

BoxCore::BoxCore() : impl_(std::make_unique<Impl>()) {}
BoxCore::~BoxCore() = default;

void BoxCore::advance(std::size_t samples) { impl_->now += samples; }
std::uint64_t BoxCore::now() const { return impl_->now; }

void BoxCore::setPlugged(int, bool) {}
bool BoxCore::plugged(int) const { return false; }
void BoxCore::setOffHook(int, bool) {}
void BoxCore::ring(int, int, Cadence) {}
void BoxCore::stopRing(int) {}
void BoxCore::call(int, const CallerId&, CidStandard, int, Cadence) {}
void BoxCore::dial(int, const std::string&, int, int) {}
void BoxCore::setFarEnd(int, std::unique_ptr<SampleSource>) {}
void BoxCore::tone(int, double, int, double) {}
void BoxCore::setNoise(int, double) {}
void BoxCore::setLoss(int, double) {}
void BoxCore::setFarEndListener(int, SampleSink*) {}

bool BoxCore::ringing(int) const { return false; }
bool BoxCore::onHook(int) const { return true; }
void BoxCore::armDtmf(int) {}
int BoxCore::takeKey(int) { return 255; }
void BoxCore::armCid(int) {}
std::optional<CallerId> BoxCore::takeCid(int) { return std::nullopt; }
bool BoxCore::silentFor(int, int) const { return true; }

void BoxCore::setPlayback(int, std::unique_ptr<SampleSource>) {}
bool BoxCore::playing(int) const { return false; }
void BoxCore::setRecorder(int, std::unique_ptr<SampleSink>) {}
void BoxCore::setMonitor(int, SampleSink*) {}

}  // namespace qzbox
