#include "BoxCore.h"

#include "BandPass.h"
#include "CidCodec.h"
#include "DtmfReceiver.h"

#define SPANDSP_EXPOSE_INTERNAL_STRUCTURES
#include <spandsp.h>
#undef min
#undef max

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <ctime>
#include <vector>

namespace qzbox {

namespace {

constexpr int kBlock = kSampleRate / 100;  // 10 ms
constexpr std::uint64_t kSamplesPerMs = kSampleRate / 1000;
constexpr std::uint64_t kArmPause = kSampleRate;  // 1 s
constexpr std::size_t kKeyCapacity = 64;
constexpr std::size_t kCidCapacity = 4;
constexpr std::uint64_t kCidRepeatWindow = 3 * kSampleRate;
constexpr int kFskCutoffDbm0 = -48;
constexpr int kCidDtmfThresholdDbm0 = -45;
// The caller identity receivers only see audio that could hold a signal for
// them (plus a hangover): on a quiet line they cost nothing.
constexpr double kCidGateDbm0 = -50;
constexpr std::uint64_t kCidGateHangover = 200 * kSampleRate / 1000;
// Far-end CID timing: FSK 500 ms into the first pause; rings 500 ms after DTMF.
constexpr std::uint64_t kFskAfterRing = 500 * kSamplesPerMs;
constexpr std::uint64_t kRingAfterDtmf = 500 * kSamplesPerMs;

// 0 dBm0 is a sine peaking 3.14 dB below full scale; this is its RMS.
const double kDbm0Rms = 32768.0 * std::pow(10.0, -3.14 / 20.0) / std::sqrt(2.0);

double rmsOf(double dbm0) { return kDbm0Rms * std::pow(10.0, dbm0 / 20.0); }

// Unit-RMS Gaussian noise from spandsp's generator, shared and read
// cyclically so that noise costs a multiply per sample.
const std::vector<float>& noiseTable()
{
    static const std::vector<float> table = [] {
        constexpr std::size_t kLength = 3 * kSampleRate + 7;
        awgn_state_t* gen = awgn_init_dbm0(nullptr, 1234567, -10.0f);
        std::vector<float> t(kLength);
        double power = 0;
        for (auto& v : t) {
            v = awgn(gen);
            power += double(v) * v;
        }
        awgn_free(gen);
        const auto scale = static_cast<float>(1.0 / std::sqrt(power / kLength));
        for (auto& v : t)
            v *= scale;
        return t;
    }();
    return table;
}

int keyCode(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    switch (c) {
    case '*':
        return 10;
    case '#':
        return 11;
    case 'A':
    case 'B':
    case 'C':
    case 'D':
        return 12 + (c - 'A');
    default:
        return -1;
    }
}

template <typename T, std::size_t N>
class Ring final {
public:
    bool push(T v)
    {
        if (count_ == N)
            return false;
        items_[(head_ + count_++) % N] = std::move(v);
        return true;
    }
    bool empty() const { return count_ == 0; }
    T pop()
    {
        T v = std::move(items_[head_]);
        head_ = (head_ + 1) % N;
        --count_;
        return v;
    }
    void clear()
    {
        while (!empty())
            pop();
    }

private:
    std::array<T, N> items_{};
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

}  // namespace

struct BoxCore::Impl {
    struct Line;

    struct CidReceiver {
        Line* line = nullptr;
        Impl* box = nullptr;
        int standard = 0;
        adsi_rx_state_t* rx = nullptr;
        BandPass band;  // before an FSK receiver
    };

    struct Line {
        bool plugged = true;
        bool offHook = false;

        bool ringActive = false;
        bool ringAfterCid = false;
        std::uint64_t ringStart = 0;
        int ringCount = 0;
        Cadence cadence;

        std::unique_ptr<SampleSource> farEnd;
        float lossGain = 1.0f;
        float noiseGain = 0.0f;
        std::size_t noisePos = 0;
        double toneStep = 0;
        double tonePhase = 0;
        float toneAmp = 0;
        std::uint64_t toneLeft = 0;

        adsi_tx_state_t* cidTx = nullptr;
        bool cidPending = false;
        bool cidSending = false;
        std::uint64_t cidAt = 0;
        std::array<std::uint8_t, 256> cidMsg{};
        std::size_t cidLen = 0;

        dtmf_tx_state_t* dialTx = nullptr;
        std::string dialKeys;
        std::size_t dialNext = 0;
        bool dialling = false;

        std::unique_ptr<SampleSource> playback;
        std::unique_ptr<SampleSink> recorder;
        SampleSink* monitor = nullptr;
        SampleSink* farEndListener = nullptr;

        DtmfRx* keyRx = nullptr;
        bool keysArmed = false;
        std::uint64_t keyActivity = 0;
        Ring<std::uint8_t, kKeyCapacity> keys;

        std::array<CidReceiver, 3> cidRx;
        bool cidArmed = false;
        std::uint64_t cidGateUntil = 0;
        std::uint64_t cidActivity = 0;
        Ring<CallerId, kCidCapacity> cids;
        std::array<std::uint8_t, 256> lastCid{};
        std::size_t lastCidLen = 0;
        std::uint64_t lastCidAt = 0;

        double blockEnergy = 0;
        bool quiet = false;
        std::uint64_t quietSince = 0;
    };

    std::uint64_t now = 0;
    std::optional<std::int64_t> wallAtZero;
    std::array<Line, kLineCount> lines;
    double silenceEnergy = 0;  // per block
    double cidGateMeanSquare = 0;

    Impl()
    {
        const double thr = rmsOf(BoxCore::kSilenceDbm0);
        silenceEnergy = thr * thr * kBlock;
        cidGateMeanSquare = rmsOf(kCidGateDbm0) * rmsOf(kCidGateDbm0);
        const auto& table = noiseTable();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            Line& l = lines[i];
            l.noisePos = (table.size() / lines.size()) * i;
            l.noiseGain = static_cast<float>(rmsOf(BoxCore::kIdleNoiseDbm0));
            l.cidTx = adsi_tx_init(nullptr, ADSI_STANDARD_CLASS);
            l.dialTx = dtmf_tx_init(nullptr);
            l.keyRx = dtmfRxInit(nullptr, &Impl::onKeys, &l);
            const int standards[3] = {ADSI_STANDARD_CLASS, ADSI_STANDARD_CLIP,
                                      ADSI_STANDARD_CLIP_DTMF};
            for (std::size_t k = 0; k < l.cidRx.size(); ++k) {
                CidReceiver& r = l.cidRx[k];
                r.line = &l;
                r.box = this;
                r.standard = standards[k];
                r.rx = adsi_rx_init(nullptr, r.standard, &Impl::onCidMessage, &r);
            }
            resetCidReceivers(l);
        }
    }

    ~Impl()
    {
        for (Line& l : lines) {
            adsi_tx_free(l.cidTx);
            dtmf_tx_free(l.dialTx);
            dtmfRxFree(l.keyRx);
            for (CidReceiver& r : l.cidRx)
                adsi_rx_free(r.rx);
        }
    }

    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    Line* line(int i)
    {
        return i >= 0 && i < kLineCount ? &lines[static_cast<std::size_t>(i)] : nullptr;
    }
    const Line* line(int i) const
    {
        return i >= 0 && i < kLineCount ? &lines[static_cast<std::size_t>(i)] : nullptr;
    }

    static void onKeys(void* user, const char* digits, int len)
    {
        auto* l = static_cast<Line*>(user);
        for (int i = 0; i < len; ++i) {
            const int code = keyCode(digits[i]);
            if (code >= 0)
                l->keys.push(static_cast<std::uint8_t>(code));
        }
    }

    static void onCidMessage(void* user, const std::uint8_t* msg, int len)
    {
        auto* r = static_cast<CidReceiver*>(user);
        r->box->receivedCid(*r, msg, len);
    }

    void receivedCid(const CidReceiver& r, const std::uint8_t* msg, int len)
    {
        Line& l = *r.line;
        if (len <= 0 || static_cast<std::size_t>(len) > l.lastCid.size())
            return;
        const auto n = static_cast<std::size_t>(len);
        // The Bell 202 and V.23 receivers may both decode one transmission.
        if (n == l.lastCidLen && now - l.lastCidAt < kCidRepeatWindow &&
            std::memcmp(msg, l.lastCid.data(), n) == 0)
            return;
        std::memcpy(l.lastCid.data(), msg, n);
        l.lastCidLen = n;
        l.lastCidAt = now;
        const std::string stamp = stampAt(now);
        std::optional<CallerId> id =
            r.standard == ADSI_STANDARD_CLIP_DTMF
                ? parseDtmfMessage(std::string_view(reinterpret_cast<const char*>(msg), n), stamp)
                : parseFskMessage(msg, n, stamp);
        if (id)
            l.cids.push(std::move(*id));
    }

    void resetCidReceivers(Line& l)
    {
        for (CidReceiver& r : l.cidRx) {
            adsi_rx_init(r.rx, r.standard, &Impl::onCidMessage, &r);
            // Mark and space (Bell 202: 1200/2200 Hz; V.23: 1300/2100 Hz)
            // within about 1 dB of the band's edges.
            r.band = r.standard == ADSI_STANDARD_CLASS ? BandPass(1000, 2500) : BandPass(1100, 2400);
            if (r.standard == ADSI_STANDARD_CLIP_DTMF)
                dtmf_rx_parms(&r.rx->dtmfrx, -1, -1, -1, kCidDtmfThresholdDbm0);
            else
                fsk_rx_signal_cutoff(&r.rx->fskrx, static_cast<float>(kFskCutoffDbm0));
        }
    }

    bool ringingAt(const Line& l, std::uint64_t t) const
    {
        if (!l.plugged || !l.ringActive || l.ringAfterCid || t < l.ringStart)
            return false;
        const std::uint64_t on = static_cast<std::uint64_t>(l.cadence.onMs) * kSamplesPerMs;
        const std::uint64_t period = on + static_cast<std::uint64_t>(l.cadence.offMs) * kSamplesPerMs;
        const std::uint64_t since = t - l.ringStart;
        if (l.ringCount > 0 && since / period >= static_cast<std::uint64_t>(l.ringCount))
            return false;
        return since % period < on;
    }

    void startRing(Line& l, std::uint64_t at, int count, Cadence cadence)
    {
        if (cadence.onMs <= 0 || cadence.offMs < 0)
            cadence = Cadence{};
        l.cadence = cadence;
        l.ringActive = true;
        l.ringAfterCid = false;
        l.ringStart = at;
        l.ringCount = std::max(count, 0);
    }

    void advance(std::size_t samples)
    {
        while (samples > 0) {
            const std::size_t room = kBlock - static_cast<std::size_t>(now % kBlock);
            const std::size_t chunk = std::min(samples, room);
            for (Line& l : lines)
                runLine(l, static_cast<int>(chunk));
            now += chunk;
            samples -= chunk;
            if (now % kBlock == 0)
                for (Line& l : lines)
                    endBlock(l);
        }
    }

    // "MMDDHHMM" of the local time that box time t stands for.
    std::string stampAt(std::uint64_t t) const
    {
        if (!wallAtZero)
            return clockStamp(t);
        const auto seconds = static_cast<std::time_t>(*wallAtZero + static_cast<std::int64_t>(t / kSampleRate));
        std::tm local{};
        if (localtime_r(&seconds, &local) == nullptr)
            return clockStamp(t);
        char text[16];
        std::strftime(text, sizeof text, "%m%d%H%M", &local);
        return text;
    }

    void stopDialling(Line& l)
    {
        l.dialling = false;
        l.dialKeys.clear();
        l.dialNext = 0;
        dtmf_tx_init(l.dialTx);
    }

    void endBlock(Line& l)
    {
        if (l.blockEnergy < silenceEnergy) {
            if (!l.quiet) {
                l.quiet = true;
                l.quietSince = now - kBlock;
            }
        } else {
            l.quiet = false;
        }
        l.blockEnergy = 0;
    }

    static bool idle(const Line& l)
    {
        return !l.farEnd && l.toneLeft == 0 && !l.cidPending && !l.cidSending && !l.dialling &&
               !l.playback && !l.recorder && !l.monitor && !l.farEndListener;
    }

    void runLine(Line& l, int n)
    {
        if (!l.plugged && idle(l))
            return;  // nothing on it: its blocks stay at zero energy
        std::array<float, kBlock> mix{};
        std::array<float, kBlock> local{};
        std::array<std::int16_t, kBlock> tmp{};
        bool farActive = false;
        bool localActive = false;

        if (l.farEnd) {
            const std::size_t got = l.farEnd->read(tmp.data(), static_cast<std::size_t>(n));
            for (std::size_t i = 0; i < got && i < static_cast<std::size_t>(n); ++i)
                mix[i] += tmp[i];
            if (got < static_cast<std::size_t>(n))
                l.farEnd.reset();
            farActive = true;
        }
        if (l.toneLeft > 0) {
            const int m = static_cast<int>(std::min<std::uint64_t>(l.toneLeft, static_cast<std::uint64_t>(n)));
            for (int i = 0; i < m; ++i) {
                mix[i] += l.toneAmp * static_cast<float>(std::sin(l.tonePhase));
                l.tonePhase += l.toneStep;
            }
            l.tonePhase = std::fmod(l.tonePhase, 2.0 * M_PI);
            l.toneLeft -= static_cast<std::uint64_t>(m);
            farActive = true;
        }
        if (l.cidPending && now + static_cast<std::uint64_t>(n) > l.cidAt) {
            l.cidPending = false;
            l.cidSending = true;
            adsi_tx_put_message(l.cidTx, l.cidMsg.data(), static_cast<int>(l.cidLen));
        }
        if (l.cidSending) {
            const int got = adsi_tx(l.cidTx, tmp.data(), n);
            for (int i = 0; i < got; ++i)
                mix[i] += tmp[i];
            if (got < n) {
                l.cidSending = false;
                if (l.ringAfterCid) {
                    l.ringAfterCid = false;
                    l.ringStart = now + static_cast<std::uint64_t>(std::max(got, 0)) + kRingAfterDtmf;
                }
            }
            farActive = true;
        }
        if (farActive && l.lossGain != 1.0f)
            for (int i = 0; i < n; ++i)
                mix[i] *= l.lossGain;

        if (l.dialling) {
            int got = dtmf_tx(l.dialTx, tmp.data(), n);
            while (got < n && l.dialNext < l.dialKeys.size()) {
                dtmf_tx_put(l.dialTx, &l.dialKeys[l.dialNext++], 1);
                got += dtmf_tx(l.dialTx, tmp.data() + got, n - got);
            }
            for (int i = 0; i < got; ++i)
                local[i] += tmp[i];
            if (got < n) {
                l.dialling = false;
                l.dialKeys.clear();
                l.dialNext = 0;
            }
            localActive = true;
        }
        if (l.playback) {
            const std::size_t got = l.playback->read(tmp.data(), static_cast<std::size_t>(n));
            for (std::size_t i = 0; i < got && i < static_cast<std::size_t>(n); ++i)
                local[i] += tmp[i];
            if (got < static_cast<std::size_t>(n))
                l.playback.reset();
            localActive = true;
        }

        std::array<std::int16_t, kBlock> out{};
        if (l.plugged) {
            if (l.noiseGain > 0) {
                const auto& table = noiseTable();
                for (int i = 0; i < n; ++i) {
                    mix[i] += l.noiseGain * table[l.noisePos];
                    if (++l.noisePos == table.size())
                        l.noisePos = 0;
                }
            }
            double energy = 0;
            for (int i = 0; i < n; ++i) {
                const float v = std::clamp(mix[i] + local[i], -32768.0f, 32767.0f);
                out[i] = static_cast<std::int16_t>((std::lrint)(v));
                energy += double(out[i]) * out[i];
            }
            l.blockEnergy += energy;
            if (l.keysArmed)
                dtmfRxProcess(l.keyRx, out.data(), n);
            // Caller identity comes while the handset is on hook; off hook,
            // digits dialled in its shape are keys only.
            if (l.cidArmed && !l.offHook) {
                if (energy >= cidGateMeanSquare * n)
                    l.cidGateUntil = now + static_cast<std::uint64_t>(n) + kCidGateHangover;
                if (now < l.cidGateUntil)
                    for (CidReceiver& r : l.cidRx) {
                        if (r.standard == ADSI_STANDARD_CLIP_DTMF) {
                            adsi_rx(r.rx, out.data(), n);
                            continue;
                        }
                        std::array<std::int16_t, kBlock> band{};
                        r.band.process(out.data(), band.data(), n);
                        adsi_rx(r.rx, band.data(), n);
                    }
            }
        }
        if (l.farEndListener) {
            std::array<std::int16_t, kBlock> heard{};
            if (l.plugged && localActive)
                for (int i = 0; i < n; ++i)
                    heard[i] = static_cast<std::int16_t>((std::lrint)(std::clamp(local[i], -32768.0f, 32767.0f)));
            l.farEndListener->write(heard.data(), static_cast<std::size_t>(n));
        }
        if (l.recorder)
            l.recorder->write(out.data(), static_cast<std::size_t>(n));
        if (l.monitor)
            l.monitor->write(out.data(), static_cast<std::size_t>(n));
    }
};

BoxCore::BoxCore() : impl_(std::make_unique<Impl>()) {}
BoxCore::~BoxCore() = default;

void BoxCore::advance(std::size_t samples) { impl_->advance(samples); }
std::uint64_t BoxCore::now() const { return impl_->now; }
void BoxCore::setWallClock(std::int64_t secondsAtZero) { impl_->wallAtZero = secondsAtZero; }

void BoxCore::setPlugged(int line, bool plugged)
{
    if (auto* l = impl_->line(line))
        l->plugged = plugged;
}

bool BoxCore::plugged(int line) const
{
    const auto* l = impl_->line(line);
    return l != nullptr && l->plugged;
}

void BoxCore::setOffHook(int line, bool offHook)
{
    auto* l = impl_->line(line);
    if (l == nullptr)
        return;
    if (offHook && !l->offHook) {
        // Answering ends the ringing and any caller identity still to come,
        // and drops a message half received.
        l->ringActive = false;
        l->ringAfterCid = false;
        l->cidPending = false;
        impl_->resetCidReceivers(*l);
    }
    if (!offHook && l->offHook)
        impl_->stopDialling(*l);
    l->offHook = offHook;
}

bool BoxCore::ring(int line, int count, Cadence cadence)
{
    auto* l = impl_->line(line);
    if (l == nullptr || l->offHook)
        return false;
    impl_->startRing(*l, impl_->now, count, cadence);
    return true;
}

void BoxCore::stopRing(int line)
{
    if (auto* l = impl_->line(line)) {
        l->ringActive = false;
        l->ringAfterCid = false;
    }
}

bool BoxCore::call(int line, const CallerId& id, CidStandard standard, int rings, Cadence cadence)
{
    auto* l = impl_->line(line);
    if (l == nullptr || l->offHook)
        return false;
    const std::string stamp = formatStamp(id.time).empty() ? impl_->stampAt(impl_->now) : id.time;
    impl_->startRing(*l, impl_->now, rings, cadence);
    l->cidSending = false;
    switch (standard) {
    case CidStandard::Dtmf: {
        adsi_tx_init(l->cidTx, ADSI_STANDARD_CLIP_DTMF);
        const std::string msg = buildDtmfMessage(id);
        l->cidLen = std::min(msg.size(), l->cidMsg.size());
        std::memcpy(l->cidMsg.data(), msg.data(), l->cidLen);
        l->cidAt = impl_->now;
        l->ringAfterCid = true;
        break;
    }
    case CidStandard::Bell202:
    case CidStandard::V23:
        adsi_tx_init(l->cidTx, standard == CidStandard::Bell202 ? ADSI_STANDARD_CLASS
                                                                 : ADSI_STANDARD_CLIP);
        l->cidLen = buildFskMessage(id, stamp, l->cidMsg.data(), l->cidMsg.size() - 1);
        l->cidAt = impl_->now + static_cast<std::uint64_t>(l->cadence.onMs) * kSamplesPerMs +
                   std::min<std::uint64_t>(kFskAfterRing,
                                           static_cast<std::uint64_t>(l->cadence.offMs) * kSamplesPerMs / 4);
        break;
    }
    l->cidPending = l->cidLen > 0;
    return true;
}

bool BoxCore::dial(int line, const std::string& keys, int toneMs, int pauseMs)
{
    auto* l = impl_->line(line);
    if (l == nullptr)
        return false;
    std::string valid;
    for (char c : keys) {
        const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (keyCode(u) >= 0)
            valid.push_back(u);
    }
    if (pendingKeys(line) + valid.size() > kMaxPendingKeys)
        return false;
    setOffHook(line, true);
    if (valid.empty())
        return true;
    if (!l->dialling) {
        dtmf_tx_init(l->dialTx);
        dtmf_tx_set_timing(l->dialTx, std::clamp(toneMs, 10, 5000), std::clamp(pauseMs, 10, 5000));
        l->dialKeys.clear();
        l->dialNext = 0;
    }
    if (l->dialNext > 1) {
        // Keep the key sounding now, so that pendingKeys still counts it.
        l->dialKeys.erase(0, l->dialNext - 1);
        l->dialNext = 1;
    }
    l->dialKeys += valid;
    l->dialling = true;
    return true;
}

std::size_t BoxCore::pendingKeys(int line) const
{
    const auto* l = impl_->line(line);
    if (l == nullptr || !l->dialling)
        return 0;
    // The key sounding now was already taken from dialKeys.
    return l->dialKeys.size() - l->dialNext + (l->dialNext > 0 ? 1 : 0);
}

void BoxCore::quietFarEnd(int line)
{
    auto* l = impl_->line(line);
    if (l == nullptr)
        return;
    l->farEnd.reset();
    l->toneLeft = 0;
    l->cidPending = false;
    l->cidSending = false;
    if (l->ringAfterCid) {
        l->ringAfterCid = false;
        l->ringStart = impl_->now;
    }
}

void BoxCore::setFarEnd(int line, std::unique_ptr<SampleSource> source)
{
    if (auto* l = impl_->line(line))
        l->farEnd = std::move(source);
}

void BoxCore::tone(int line, double hz, int ms, double dbm0)
{
    auto* l = impl_->line(line);
    if (l == nullptr || !std::isfinite(hz) || !std::isfinite(dbm0))
        return;
    l->toneStep = 2.0 * M_PI * std::clamp(hz, 0.0, kSampleRate / 2.0) / kSampleRate;
    l->tonePhase = 0;
    l->toneAmp = static_cast<float>(rmsOf(std::min(dbm0, 3.14)) * std::sqrt(2.0));
    l->toneLeft = ms > 0 ? static_cast<std::uint64_t>(ms) * kSamplesPerMs : 0;
}

void BoxCore::setNoise(int line, double dbm0)
{
    auto* l = impl_->line(line);
    if (l == nullptr || std::isnan(dbm0))
        return;
    l->noiseGain = dbm0 < -100 ? 0.0f : static_cast<float>(rmsOf(std::min(dbm0, 3.14)));
}

void BoxCore::setLoss(int line, double db)
{
    auto* l = impl_->line(line);
    if (l == nullptr || std::isnan(db))
        return;
    l->lossGain = static_cast<float>(std::pow(10.0, -std::clamp(db, -20.0, 120.0) / 20.0));
}

void BoxCore::setFarEndListener(int line, SampleSink* sink)
{
    if (auto* l = impl_->line(line))
        l->farEndListener = sink;
}

bool BoxCore::ringing(int line) const
{
    const auto* l = impl_->line(line);
    return l != nullptr && impl_->ringingAt(*l, impl_->now);
}

bool BoxCore::onHook(int line) const
{
    const auto* l = impl_->line(line);
    return l == nullptr || !l->offHook;
}

void BoxCore::armDtmf(int line)
{
    auto* l = impl_->line(line);
    if (l == nullptr)
        return;
    if (!l->keysArmed || impl_->now - l->keyActivity >= kArmPause) {
        l->keys.clear();
        dtmfRxInit(l->keyRx, &Impl::onKeys, l);
    }
    l->keysArmed = true;
    l->keyActivity = impl_->now;
}

int BoxCore::takeKey(int line)
{
    auto* l = impl_->line(line);
    if (l == nullptr || !l->keysArmed)
        return kNoKey;
    l->keyActivity = impl_->now;
    return l->keys.empty() ? kNoKey : l->keys.pop();
}

void BoxCore::armCid(int line)
{
    auto* l = impl_->line(line);
    if (l == nullptr)
        return;
    if (!l->cidArmed || impl_->now - l->cidActivity >= kArmPause) {
        l->cids.clear();
        impl_->resetCidReceivers(*l);
    }
    l->cidArmed = true;
    l->cidActivity = impl_->now;
}

std::optional<CallerId> BoxCore::takeCid(int line)
{
    auto* l = impl_->line(line);
    if (l == nullptr || !l->cidArmed)
        return std::nullopt;
    l->cidActivity = impl_->now;
    if (l->cids.empty())
        return std::nullopt;
    return l->cids.pop();
}

bool BoxCore::silentFor(int line, int ms) const
{
    const auto* l = impl_->line(line);
    if (l == nullptr)
        return false;
    if (!l->quiet)
        return false;
    const std::uint64_t end = impl_->now - impl_->now % kBlock;
    return ms <= 0 || end - l->quietSince >= static_cast<std::uint64_t>(ms) * kSamplesPerMs;
}

void BoxCore::setPlayback(int line, std::unique_ptr<SampleSource> source)
{
    if (auto* l = impl_->line(line))
        l->playback = std::move(source);
}

bool BoxCore::playing(int line) const
{
    const auto* l = impl_->line(line);
    return l != nullptr && l->playback != nullptr;
}

void BoxCore::setRecorder(int line, std::unique_ptr<SampleSink> sink)
{
    if (auto* l = impl_->line(line))
        l->recorder = std::move(sink);
}

std::unique_ptr<SampleSink> BoxCore::releaseRecorder(int line)
{
    auto* l = impl_->line(line);
    return l != nullptr ? std::move(l->recorder) : nullptr;
}

const SampleSink* BoxCore::recorder(int line) const
{
    const auto* l = impl_->line(line);
    return l != nullptr ? l->recorder.get() : nullptr;
}

void BoxCore::setMonitor(int line, SampleSink* sink)
{
    if (auto* l = impl_->line(line))
        l->monitor = sink;
}

}  // namespace qzbox
