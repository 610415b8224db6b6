#include "SipGateway.h"

#include "AudioQueue.h"
#include "BoxCore.h"
#include "CodePage.h"
#include "CoreLock.h"
#include "FileIo.h"
#include "JsonText.h"
#include "Log.h"

#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/prctl.h>
#include <sys/socket.h>

#include <re.h>
#include <rem.h>
#define DEBUG_MODULE "box-sip"
#define DEBUG_LEVEL 0
#include <re_dbg.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <future>
#include <mutex>
#include <thread>

namespace qzbox::sip {
namespace {

constexpr std::size_t kFrame = 160;           // 20 ms of 8 kHz
constexpr std::size_t kQueueSamples = 8000;   // 1 s either way
// 40 ms held before the far end is heard: two packets of jitter, against
// the device's 20 ms blocks while a call is up.
constexpr std::size_t kPrimeSamples = 320;
constexpr std::size_t kLateSamples = 4800;    // beyond 600 ms queued, catch up
constexpr int kMaxEventMs = 300;
constexpr std::size_t kLostSamplesFilled = 1600;  // 200 ms
constexpr std::uint16_t kRtpPortMin = 16384;
constexpr std::uint16_t kRtpPortMax = 32767;
constexpr int kJobWaitSeconds = 5;
// A call's own work (its hook, and the line's audio out as 20 ms packets)
// every 40 ms: each wake costs more than the packets it sends.
constexpr int kTickMs = 40;
constexpr int kWatchMs = 100;  // how often an idle line's handset is looked at
// The peer is asked (OPTIONS) every 15 s, every 2 s while it does not
// answer; without an answer in 4 s the line reads as unplugged.
constexpr int kProbeMs = 15000;
constexpr int kProbeLostMs = 2000;
constexpr int kProbeWaitMs = 4000;
constexpr std::uint32_t kRegisterSeconds = 600;
constexpr auto kDialPause = std::chrono::seconds(4);  // without a key, the number is complete

std::once_flag gLibreInit;

std::string plText(const pl& p) { return pl_isset(&p) ? std::string(p.p, p.l) : std::string(); }

std::string addressText(const sa& a) {
    char buf[64] = {};
    sa_ntop(&a, buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(sa_port(&a));
}

bool loopbackPeer(const sa& a) { return sa_af(&a) == AF_INET && (sa_in(&a) >> 24) == 127; }

// The far end as the line hears it: what the SIP thread queued, held back
// until a few frames wait so that late packets do not click.
class FarEndSource final : public SampleSource {
public:
    explicit FarEndSource(std::shared_ptr<AudioQueue> queue) : queue_(std::move(queue)) {}
    std::size_t read(std::int16_t* out, std::size_t n) override {
        const std::size_t have = queue_->available();
        if (have > kLateSamples) queue_->pop(nullptr, have - kPrimeSamples);
        if (!primed_ && queue_->available() < kPrimeSamples) {
            std::fill(out, out + n, std::int16_t{0});
            return n;
        }
        primed_ = true;
        const std::size_t got = queue_->pop(out, n);
        if (got < n) {
            std::fill(out + got, out + n, std::int16_t{0});
            primed_ = false;
        }
        return n;
    }

private:
    std::shared_ptr<AudioQueue> queue_;
    bool primed_ = false;
};

// What the far end hears, taken on the device thread.
class NearEndSink final : public SampleSink {
public:
    explicit NearEndSink(std::shared_ptr<AudioQueue> queue) : queue_(std::move(queue)) {}
    void write(const std::int16_t* samples, std::size_t n) override { queue_->push(samples, n); }

private:
    std::shared_ptr<AudioQueue> queue_;
};

// A key's two tones at -10 dBm0 each.
std::vector<std::int16_t> dtmfTone(int event, int ms) {
    static constexpr std::array<double, 4> kLow{697, 770, 852, 941};
    static constexpr std::array<double, 4> kHigh{1209, 1336, 1477, 1633};
    // RFC 4733 events 0-9, *, #, A-D as rows and columns of the keypad.
    static constexpr std::array<int, 16> kRow{3, 0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 0, 1, 2, 3};
    static constexpr std::array<int, 16> kCol{1, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 2, 3, 3, 3, 3};
    std::vector<std::int16_t> out;
    if (event < 0 || event > 15) return out;
    const double peak = 32768.0 * std::pow(10.0, (-3.14 - 10.0) / 20.0);
    const std::size_t n = static_cast<std::size_t>(ms) * 8;
    out.resize(n);
    const double lo = kLow[static_cast<std::size_t>(kRow[static_cast<std::size_t>(event)])];
    const double hi = kHigh[static_cast<std::size_t>(kCol[static_cast<std::size_t>(event)])];
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kSampleRate;
        out[i] = static_cast<std::int16_t>(
            std::lround(peak * (std::sin(2 * M_PI * lo * t) + std::sin(2 * M_PI * hi * t))));
    }
    return out;
}

// Caller identity from the request: P-Asserted-Identity before From.
CallerId callerOf(const sip_msg* msg) {
    CallerId id;
    sip_addr addr{};
    bool have = false;
    if (const sip_hdr* pai = sip_msg_hdr(msg, SIP_HDR_P_ASSERTED_IDENTITY)) {
        have = sip_addr_decode(&addr, &pai->val) == 0;
    }
    std::string user;
    std::string host;
    std::string name;
    if (have) {
        user = plText(addr.uri.user);
        host = plText(addr.uri.host);
        name = plText(addr.dname);
    } else {
        user = plText(msg->from.uri.user);
        host = plText(msg->from.uri.host);
        name = plText(msg->from.dname);
    }
    bool hidden = false;
    if (const sip_hdr* privacy = sip_msg_hdr(msg, SIP_HDR_PRIVACY)) {
        const std::string p = plText(privacy->val);
        hidden = p.find("id") != std::string::npos || p.find("full") != std::string::npos;
    }
    std::string lowerUser = user;
    for (char& c : lowerUser) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lowerUser == "anonymous" || host == "anonymous.invalid") hidden = true;
    if (hidden) {
        id.number = "P";
        return id;
    }
    for (const char c : user) {
        if (c >= '0' && c <= '9' && id.number.size() < 20) id.number += c;
    }
    if (id.number.empty()) id.number = "O";
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    if (name.size() > 200) name.resize(200);
    // The longest whole-character prefix that fits the 50 bytes a name may take.
    std::string best;
    std::size_t i = 0;
    while (i < name.size()) {
        std::size_t next = i + 1;
        while (next < name.size() && (static_cast<unsigned char>(name[next]) & 0xC0) == 0x80) ++next;
        std::string cp936;
        if (!qztext::utf8ToCp936Strict(name.substr(0, next), cp936) || cp936.size() > 50) break;
        best = std::move(cp936);
        i = next;
    }
    id.name = best;
    return id;
}

}  // namespace

// Ringing: a call in, not answered yet; Calling: a call out, not answered yet.
enum class CallState { Idle, Ringing, Calling, Answered };

static const char* stateName(CallState s) {
    switch (s) {
    case CallState::Idle: return "idle";
    case CallState::Ringing: return "ringing";
    case CallState::Calling: return "calling";
    case CallState::Answered: return "answered";
    }
    return "idle";
}

struct LineSide {
    Gateway::Impl* owner = nullptr;
    int index = 0;
    // On the loop thread only.
    struct ::sip* stack = nullptr;
    sipsess_sock* sock = nullptr;
    sipsess* sess = nullptr;
    sdp_session* sdp = nullptr;
    sdp_media* media = nullptr;
    struct ::rtp_sock* rtp = nullptr;
    tmr tick{};
    sa bound{};
    sa remote{};
    int txPt = 0;
    int eventPt = -1;
    std::uint32_t txTs = 0;
    bool marker = true;
    std::uint32_t lastEventTs = 0;
    bool eventSeen = false;
    // The far end's audio stream: where the next packet should start, and
    // the last frame heard, which stands in for lost ones.
    bool audioSeen = false;
    std::uint32_t nextAudioTs = 0;
    std::array<std::int16_t, kFrame> lastFrame{};
    std::shared_ptr<AudioQueue> rx;
    std::shared_ptr<AudioQueue> tx;
    std::unique_ptr<NearEndSink> listener;  // the core points at it while answered
    // Calls out: where they go, and the handset's keys dialled so far.
    CidStandard callerId = CidStandard::Bell202;
    Cadence cadence;
    bool hasPeer = false;
    sa peerAddr{};
    std::string peerUser;  // the line's own name at the peer
    tmr watch{};
    std::uint64_t eventCursor = 0;
    std::string digits;
    std::chrono::steady_clock::time_point lastKey{};
    bool outgoing = false;
    // Whether the peer answers: asked by probe, timed by probeWait.
    tmr probe{};
    tmr probeWait{};
    struct ::sip_request* probeRequest = nullptr;
    bool unpluggedByPeer = false;
    // Registration at the peer, when a password was given.
    std::string password;
    sipreg* reg = nullptr;
    // Under Impl::shown_, for the queries.
    bool attached = false;
    std::string address;
    std::string peerSetting;
    int peerAnswers = -1;  // -1: not asked yet, 0: no, 1: yes
    std::string peerProblem;  // why not, when not
    int registered = -1;      // -1: not registering, 0: not (yet), 1: yes
    CallState call = CallState::Idle;
    std::string peer;
};

struct Gateway::Impl {
    BoxCore& core;
    CoreLock& coreLock;
    std::array<LineSide, kLineCount> lines;
    mutable std::mutex shown;  // a leaf: nothing is taken while it is held
    std::mutex jobs;           // one job at a time from other threads
    std::thread loop;
    mqueue* mq = nullptr;
    bool running = false;

    Impl(BoxCore& c, CoreLock& l) : core(c), coreLock(l) {
        for (int i = 0; i < kLineCount; ++i) {
            lines[static_cast<std::size_t>(i)].owner = this;
            lines[static_cast<std::size_t>(i)].index = i;
        }
    }

    void show(LineSide& l, CallState call, std::string peer) {
        std::lock_guard lock(shown);
        l.call = call;
        l.peer = std::move(peer);
    }

    void note(int line, const std::string& detail) {
        std::lock_guard lock(coreLock);
        core.note(line, LineEventKind::Note, detail);
    }

    CallState callOf(const LineSide& l) const {
        std::lock_guard lock(shown);
        return l.call;
    }

    // --- on the loop thread ---
    std::string attachLine(LineSide& l, const LineSettings& settings);
    void watchLine(LineSide& l);
    void placeCall(LineSide& l, const std::string& number);
    void connected(LineSide& l);
    // The call is up: the line hears the far end, which hears the line.
    void carry(LineSide& l, const char* note);
    void probePeer(LineSide& l);
    static std::string ownUri(const LineSide& l);
    // reprobe: ask again by OPTIONS (not while registering: each REGISTER
    // answers the question).
    void peerAnswered(LineSide& l, bool answers, const std::string& why, bool reprobe = true);
    void detachLine(LineSide& l);
    void endCall(LineSide& l, bool farEndHungUp);
    void answer(LineSide& l);
    void tickLine(LineSide& l);
    void sendNearEnd(LineSide& l);
    void received(LineSide& l, const rtp_header* hdr, mbuf* mb);
    // A key from the far end, as a tone of ms on the line; at ts (of the
    // audio stream) when it came in the stream.
    void playKey(LineSide& l, int event, int ms, const std::uint32_t* ts);

    bool start();
    void stop();
    std::string run(std::function<std::string()> job);
};

namespace {

struct Job {
    std::function<std::string()> work;
    std::promise<std::string> done;
};

void jobHandler(int, void* data, void*) {
    auto* job = static_cast<std::shared_ptr<Job>*>(data);
    std::string result;
    try {
        result = (*job)->work();
    } catch (const std::exception& e) {
        result = e.what();
    }
    (*job)->done.set_value(result);
    delete job;
}

void tickHandler(void* arg) {
    auto* l = static_cast<LineSide*>(arg);
    l->owner->tickLine(*l);
}

void rtpHandler(const sa*, const rtp_header* hdr, mbuf* mb, void* arg) {
    auto* l = static_cast<LineSide*>(arg);
    l->owner->received(*l, hdr, mb);
}

// A local RTP socket and an SDP session offering PCMU, PCMA and
// telephone-event on it; false (nothing kept) when any of it fails.
bool openMedia(const sa& bound, void* arg, sdp_session** sdp, sdp_media** media, struct ::rtp_sock** rtp) {
    sa ip = bound;
    sa_set_port(&ip, 0);
    int err = rtp_listen(rtp, IPPROTO_UDP, &ip, kRtpPortMin, kRtpPortMax, false, rtpHandler, nullptr, arg);
    if (!err) err = sdp_session_alloc(sdp, &ip);
    if (!err) err = sdp_media_add(media, *sdp, "audio", sa_port(rtp_local(*rtp)), "RTP/AVP");
    if (!err) err = sdp_format_add(nullptr, *media, false, "0", "PCMU", 8000, 1, nullptr, nullptr, nullptr, false, nullptr);
    if (!err) err = sdp_format_add(nullptr, *media, false, "8", "PCMA", 8000, 1, nullptr, nullptr, nullptr, false, nullptr);
    if (!err) {
        err = sdp_format_add(nullptr, *media, false, "101", "telephone-event", 8000, 1, nullptr, nullptr, nullptr,
                             false, "0-15");
    }
    if (err) {
        *rtp = static_cast<struct ::rtp_sock*>(mem_deref(*rtp));
        *sdp = static_cast<sdp_session*>(mem_deref(*sdp));
        *media = nullptr;
    }
    return err == 0;
}

int offerHandler(mbuf** descp, const sip_msg* msg, void* arg) {
    auto* l = static_cast<LineSide*>(arg);
    if (l->sdp == nullptr) return EINVAL;
    if (int err = sdp_decode(l->sdp, msg->mb, true)) return err;
    return sdp_encode(descp, l->sdp, false);
}

int answerHandler(const sip_msg*, void*) { return 0; }

void establishedHandler(const sip_msg*, void*) {}

void closeHandler(int err, const sip_msg* msg, void* arg) {
    auto* l = static_cast<LineSide*>(arg);
    const bool cancelled = err == ECONNRESET;
    if (msg != nullptr && msg->scode >= 300) {
        l->owner->note(l->index, "sip-rejected " + std::to_string(msg->scode));
    } else {
        l->owner->note(l->index, cancelled ? "sip-cancel" : err != 0 ? "sip-failed" : "sip-bye");
    }
    l->owner->endCall(*l, true);
}

void infoHandler(struct ::sip* sip, const sip_msg* msg, void* arg);

void connectHandler(const sip_msg* msg, void* arg) {
    auto* l = static_cast<LineSide*>(arg);
    Gateway::Impl& g = *l->owner;
    const std::string peer = addressText(msg->src);
    // Only the peer named at attach, or else a caller on this machine.
    if (l->hasPeer ? !sa_cmp(&msg->src, &l->peerAddr, SA_ADDR) : !loopbackPeer(msg->src)) {
        (void)sip_treply(nullptr, l->stack, msg, 403, "Forbidden");
        return;
    }
    if (l->sess != nullptr) {
        (void)sip_treply(nullptr, l->stack, msg, 486, "Busy Here");
        return;
    }
    // Only an offer in the INVITE, with G.711 in it, is taken.
    sdp_session* sdp = nullptr;
    sdp_media* media = nullptr;
    struct ::rtp_sock* rtp = nullptr;
    int err = openMedia(l->bound, l, &sdp, &media, &rtp) ? 0 : ENOMEM;
    const sdp_format* codec = nullptr;
    if (!err && mbuf_get_left(msg->mb) > 0 && sdp_decode(sdp, msg->mb, true) == 0) {
        codec = sdp_media_rformat(media, "PCMU");
        if (codec == nullptr) codec = sdp_media_rformat(media, "PCMA");
    }
    if (err || codec == nullptr || !sa_isset(sdp_media_raddr(media), SA_ALL)) {
        mem_deref(rtp);
        mem_deref(sdp);
        (void)sip_treply(nullptr, l->stack, msg, 488, "Not Acceptable Here");
        return;
    }
    const CallerId id = callerOf(msg);
    {
        std::lock_guard lock(g.coreLock);
        if (!g.core.onHook(l->index) || !g.core.plugged(l->index) ||
            !g.core.call(l->index, id, l->callerId, 0, l->cadence)) {
            mem_deref(rtp);
            mem_deref(sdp);
            (void)sip_treply(nullptr, l->stack, msg, 486, "Busy Here");
            return;
        }
        g.core.note(l->index, LineEventKind::Note, "sip-invite " + peer);
    }
    err = sipsess_accept(&l->sess, l->sock, msg, 180, "Ringing", "box", "application/sdp", nullptr, nullptr,
                         nullptr, false, offerHandler, answerHandler, establishedHandler, infoHandler, nullptr,
                         closeHandler, l, "Allow: INVITE, ACK, BYE, CANCEL, INFO\r\n");
    if (err) {
        mem_deref(rtp);
        mem_deref(sdp);
        std::lock_guard lock(g.coreLock);
        g.core.farEndHangUp(l->index);
        return;
    }
    l->sdp = sdp;
    l->media = media;
    l->rtp = rtp;
    l->outgoing = false;
    l->audioSeen = false;
    l->remote = *sdp_media_raddr(media);
    l->txPt = codec->pt;
    const sdp_format* events = sdp_media_rformat(media, "telephone-event");
    l->eventPt = events != nullptr ? events->pt : -1;
    l->eventSeen = false;
    l->rx = std::make_shared<AudioQueue>(kQueueSamples);
    l->tx = std::make_shared<AudioQueue>(kQueueSamples);
    g.show(*l, CallState::Ringing, peer);
    tmr_start(&l->tick, kTickMs, tickHandler, l);
}

void probeHandler(void* arg) {
    auto* l = static_cast<LineSide*>(arg);
    l->owner->probePeer(*l);
}

void probeResponseHandler(int err, const sip_msg* msg, void* arg) {
    auto* l = static_cast<LineSide*>(arg);
    l->probeRequest = nullptr;  // the stack frees it after this
    tmr_cancel(&l->probeWait);
    // Any answer at all says the peer is there; an error says it is not.
    if (err != 0 || msg == nullptr) {
        l->owner->peerAnswered(*l, false, std::string("the peer cannot be reached: ") + std::strerror(err));
    } else {
        l->owner->peerAnswered(*l, true, {});
    }
}

void probeTimeoutHandler(void* arg) {
    auto* l = static_cast<LineSide*>(arg);
    l->probeRequest = static_cast<struct ::sip_request*>(mem_deref(l->probeRequest));
    l->owner->peerAnswered(*l, false, "the peer does not answer");
}

// The line's credentials for the peer's challenges.
int authHandler(char** username, char** password, const char*, void* arg) {
    auto* l = static_cast<LineSide*>(arg);
    if (l->password.empty()) return EAUTH;
    const int err = str_dup(username, l->peerUser.c_str());
    return err != 0 ? err : str_dup(password, l->password.c_str());
}

void registerResponseHandler(int err, const sip_msg* msg, void* arg) {
    auto* l = static_cast<LineSide*>(arg);
    const bool ok = err == 0 && msg != nullptr && msg->scode >= 200 && msg->scode < 300;
    std::string why;
    if (err != 0) {
        why = std::string("the registrar cannot be reached: ") + std::strerror(err);
    } else if (!ok && msg != nullptr) {
        why = "the registrar refuses: " + std::to_string(msg->scode) + " " + plText(msg->reason);
    }
    if (msg != nullptr && msg->scode < 200) return;  // provisional
    {
        std::lock_guard lock(l->owner->shown);
        l->registered = ok ? 1 : 0;
    }
    l->owner->peerAnswered(*l, ok, why, false);
}

// The first line of a file readable by its owner (this user) only, at most
// 1 KiB; never opens what is not a regular file. Empty, with why set,
// otherwise.
std::string readSecret(const std::string& path, std::string& why) {
    why = "the password file must be a regular file of this user, readable by its owner only (chmod 600)";
    const int fd = media::openRegularForReading(path);
    if (fd < 0) {
        if (errno != EINVAL) why = "cannot read the password file: " + std::string(std::strerror(errno));
        return {};
    }
    struct stat st {};
    std::string text;
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0 && st.st_size <= 1024) {
        char buf[1025];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) text.assign(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    text = text.substr(0, text.find_first_of("\r\n"));
    if (!text.empty()) why.clear();
    return text;
}

void watchHandler(void* arg) {
    auto* l = static_cast<LineSide*>(arg);
    l->owner->watchLine(*l);
}

// The far end's answer to a call out: its address and a codec both speak.
int outAnswerHandler(const sip_msg* msg, void* arg) {
    auto* l = static_cast<LineSide*>(arg);
    if (l->sdp == nullptr) return EINVAL;
    if (int err = sdp_decode(l->sdp, msg->mb, false)) return err;
    const sdp_format* codec = sdp_media_rformat(l->media, "PCMU");
    if (codec == nullptr) codec = sdp_media_rformat(l->media, "PCMA");
    if (codec == nullptr || !sa_isset(sdp_media_raddr(l->media), SA_ALL)) return EPROTO;
    l->remote = *sdp_media_raddr(l->media);
    l->txPt = codec->pt;
    const sdp_format* events = sdp_media_rformat(l->media, "telephone-event");
    l->eventPt = events != nullptr ? events->pt : -1;
    return 0;
}

// A key sent as SIP INFO (application/dtmf-relay: "Signal=5", "Duration=160"
// in ms; or application/dtmf: the key alone), played as RFC 4733's are.
void infoHandler(struct ::sip* sip, const sip_msg* msg, void* arg) {
    auto* l = static_cast<LineSide*>(arg);
    const bool relay = msg_ctype_cmp(&msg->ctyp, "application", "dtmf-relay");
    if (!relay && !msg_ctype_cmp(&msg->ctyp, "application", "dtmf")) {
        (void)sip_treply(nullptr, sip, msg, 415, "Unsupported Media Type");
        return;
    }
    const std::string body(reinterpret_cast<const char*>(mbuf_buf(msg->mb)), mbuf_get_left(msg->mb));
    std::string signal = body;
    int ms = 250;
    if (relay) {
        signal.clear();
        std::size_t at = 0;
        while (at < body.size()) {
            const std::size_t end = std::min(body.find('\n', at), body.size());
            std::string item = body.substr(at, end - at);
            at = end + 1;
            item.erase(std::remove_if(item.begin(), item.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); }), item.end());
            const auto eq = item.find('=');
            if (eq == std::string::npos) continue;
            std::string key = item.substr(0, eq);
            for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            const std::string value = item.substr(eq + 1);
            if (key == "signal") signal = value;
            if (key == "duration" && !value.empty() && value.size() < 6 &&
                value.find_first_not_of("0123456789") == std::string::npos) {
                ms = std::stoi(value);
            }
        }
    }
    signal.erase(std::remove_if(signal.begin(), signal.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); }), signal.end());
    static const std::string kKeys = "0123456789*#ABCD";
    const std::size_t event = signal.size() == 1 ? kKeys.find(static_cast<char>(std::toupper(static_cast<unsigned char>(signal[0])))) : std::string::npos;
    if (event == std::string::npos) {
        (void)sip_treply(nullptr, sip, msg, 400, "Bad Request");
        return;
    }
    (void)sip_treply(nullptr, sip, msg, 200, "OK");
    if (l->owner->callOf(*l) == CallState::Answered) l->owner->playKey(*l, static_cast<int>(event), ms, nullptr);
}

void progressHandler(const sip_msg* msg, void* arg) {
    auto* l = static_cast<LineSide*>(arg);
    if (msg->scode == 180) l->owner->note(l->index, "sip-ringing");
}

void outEstablishedHandler(const sip_msg*, void* arg) {
    auto* l = static_cast<LineSide*>(arg);
    l->owner->connected(*l);
}

void sipExit(void*) {}

}  // namespace

namespace {

// "sip:USER@HOST[:PORT]" or "sip:HOST[:PORT]": where calls out go, and the
// only address calls in are taken from.
bool parsePeer(const std::string& text, sa& addr, std::string& user) {
    if (text.rfind("sip:", 0) != 0) return false;
    std::string rest = text.substr(4);
    const auto at = rest.find('@');
    user = at == std::string::npos ? std::string() : rest.substr(0, at);
    if (at != std::string::npos) rest = rest.substr(at + 1);
    for (const char c : user) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && std::strchr("-_.!~*'()&=+$,;?/", c) == nullptr) return false;
    }
    int port = Gateway::kDefaultPort;
    const auto colon = rest.rfind(':');
    if (colon != std::string::npos) {
        const std::string digits = rest.substr(colon + 1);
        if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
        port = std::stoi(digits);
        rest = rest.substr(0, colon);
    }
    return port > 0 && port <= 65535 && sa_set_str(&addr, rest.c_str(), static_cast<std::uint16_t>(port)) == 0;
}

}  // namespace

std::string Gateway::Impl::attachLine(LineSide& l, const LineSettings& settings) {
    const std::string& address = settings.address;
    const std::string& peer = settings.peer;
    if (l.stack != nullptr) return "line " + std::to_string(l.index + 1) + " is attached already: detach it first";
    sa peerAddr{};
    std::string peerUser;
    if (!peer.empty() && !parsePeer(peer, peerAddr, peerUser)) {
        return "the peer must be sip:USER@ADDRESS:PORT, as sip:200@127.0.0.1:5062";
    }
    std::string password;
    if (!settings.passwordFile.empty()) {
        if (peer.empty() || peerUser.empty()) return "registering needs a peer with a user, as sip:200@127.0.0.1:5062";
        std::string why;
        password = readSecret(settings.passwordFile, why);
        if (password.empty()) return why;
    }
    sa laddr{};
    std::string host = "127.0.0.1";
    int port = 5070 + 2 * l.index;
    if (!address.empty()) {
        const auto colon = address.rfind(':');
        if (colon == std::string::npos) {
            host = address;
            port = kDefaultPort;
        } else {
            host = address.substr(0, colon);
            try {
                port = std::stoi(address.substr(colon + 1));
            } catch (...) {
                port = -1;
            }
        }
    }
    if (port <= 0 || port > 65535 || sa_set_str(&laddr, host.c_str(), static_cast<std::uint16_t>(port)) != 0) {
        return "the address must be an IP address and a port, as 127.0.0.1:5070";
    }
    int err = sip_alloc(&l.stack, nullptr, 32, 32, 32, "box", sipExit, nullptr);
    if (!err) err = sip_transp_add(l.stack, SIP_TRANSP_UDP, &laddr);
    if (!err) err = sipsess_listen(&l.sock, l.stack, 32, connectHandler, &l);
    if (err) {
        l.sock = static_cast<sipsess_sock*>(mem_deref(l.sock));
        if (l.stack != nullptr) sip_close(l.stack, true);
        l.stack = static_cast<struct ::sip*>(mem_deref(l.stack));
        return "cannot listen on " + host + ":" + std::to_string(port) + ": " + std::strerror(err);
    }
    l.bound = laddr;
    l.callerId = settings.callerId;
    l.cadence = settings.cadence;
    l.hasPeer = !peer.empty();
    l.peerAddr = peerAddr;
    l.peerUser = peerUser;
    l.digits.clear();
    tmr_init(&l.tick);
    tmr_init(&l.watch);
    {
        std::lock_guard lock(coreLock);
        std::vector<LineEvent> none;
        l.eventCursor = core.readEvents(std::numeric_limits<std::uint64_t>::max(), none, nullptr);
    }
    tmr_start(&l.watch, kWatchMs, watchHandler, &l);
    tmr_init(&l.probe);
    tmr_init(&l.probeWait);
    l.unpluggedByPeer = false;
    l.password = std::move(password);
    if (!l.password.empty()) {
        char host[64] = {};
        sa_ntop(&l.peerAddr, host, sizeof host);
        const std::string registrar = "sip:" + addressText(l.peerAddr);
        const std::string aor = "sip:" + l.peerUser + "@" + host;
        err = sipreg_register(&l.reg, l.stack, registrar.c_str(), aor.c_str(), nullptr, aor.c_str(), kRegisterSeconds,
                              l.peerUser.c_str(), nullptr, 0, 0, authHandler, &l, false, registerResponseHandler, &l,
                              nullptr, nullptr);
        if (err) qzlog(QZLOG_WARN, "line %d cannot register: %s.", l.index + 1, std::strerror(err));
    } else if (l.hasPeer) {
        tmr_start(&l.probe, 0, probeHandler, &l);
    }
    {
        std::lock_guard lock(shown);
        l.attached = true;
        l.peerAnswers = -1;
        l.peerProblem.clear();
        l.registered = l.password.empty() ? -1 : 0;
        l.address = addressText(laddr);
        l.peerSetting = l.hasPeer ? addressText(peerAddr) : std::string();
        l.call = CallState::Idle;
        l.peer.clear();
    }
    qzlog(QZLOG_DEBUG, "line %d takes SIP calls on %s.", l.index + 1, addressText(laddr).c_str());
    return {};
}

void Gateway::Impl::endCall(LineSide& l, bool farEndHungUp) {
    tmr_cancel(&l.tick);
    CallState was;
    {
        std::lock_guard lock(shown);
        was = l.call;
    }
    if (was != CallState::Idle) {
        std::lock_guard lock(coreLock);
        core.setFarEndListener(l.index, nullptr);
        if (farEndHungUp) {
            core.farEndHangUp(l.index);
        } else if (was == CallState::Answered) {
            core.setFarEnd(l.index, nullptr);
        } else {
            core.stopRing(l.index);
            core.quietFarEnd(l.index);
        }
    }
    l.listener.reset();
    // An established session sends its BYE as it goes.
    l.sess = static_cast<sipsess*>(mem_deref(l.sess));
    l.rtp = static_cast<struct ::rtp_sock*>(mem_deref(l.rtp));
    l.media = nullptr;
    l.sdp = static_cast<sdp_session*>(mem_deref(l.sdp));
    show(l, CallState::Idle, {});
}

void Gateway::Impl::detachLine(LineSide& l) {
    if (l.stack == nullptr) return;
    tmr_cancel(&l.watch);
    tmr_cancel(&l.probe);
    tmr_cancel(&l.probeWait);
    l.probeRequest = static_cast<struct ::sip_request*>(mem_deref(l.probeRequest));
    l.reg = static_cast<sipreg*>(mem_deref(l.reg));
    std::fill(l.password.begin(), l.password.end(), '\0');
    l.password.clear();
    if (l.unpluggedByPeer) {
        std::lock_guard lock(coreLock);
        core.setPlugged(l.index, true);
    }
    l.unpluggedByPeer = false;
    endCall(l, false);
    if (l.sock != nullptr) sipsess_close_all(l.sock);
    l.sock = static_cast<sipsess_sock*>(mem_deref(l.sock));
    sip_close(l.stack, true);
    l.stack = static_cast<struct ::sip*>(mem_deref(l.stack));
    std::lock_guard lock(shown);
    l.attached = false;
    l.address.clear();
    l.peerSetting.clear();
}

void Gateway::Impl::watchLine(LineSide& l) {
    tmr_start(&l.watch, kWatchMs, watchHandler, &l);
    std::vector<LineEvent> events;
    bool offHook = false;
    {
        std::lock_guard lock(coreLock);
        l.eventCursor = core.readEvents(l.eventCursor, events, nullptr);
        offHook = !core.onHook(l.index) && core.plugged(l.index);
    }
    const CallState call = callOf(l);
    const auto now = std::chrono::steady_clock::now();
    for (const LineEvent& e : events) {
        if (e.line != l.index) continue;
        if (e.kind == LineEventKind::HookOff || e.kind == LineEventKind::HookOn) {
            l.digits.clear();
        } else if (e.kind == LineEventKind::KeySent && call == CallState::Idle && l.digits.size() < 64) {
            l.digits += e.detail;
            l.lastKey = now;
        }
    }
    if (call != CallState::Idle || !offHook) {
        l.digits.clear();
        return;
    }
    if (l.digits.empty() || (l.digits.back() != '#' && now - l.lastKey < kDialPause)) return;
    std::string number = l.digits;
    l.digits.clear();
    if (number.back() == '#') number.pop_back();
    if (!number.empty()) placeCall(l, number);
}

void Gateway::Impl::placeCall(LineSide& l, const std::string& number) {
    const auto refuse = [&](const std::string& why) {
        qzlog(QZLOG_WARN, "line %d cannot call %s: %s.", l.index + 1, number.c_str(), why.c_str());
        std::lock_guard lock(coreLock);
        core.note(l.index, LineEventKind::Note, "sip-call-failed " + why);
        core.farEndHangUp(l.index);
    };
    if (!l.hasPeer) {
        refuse("no peer is set (qzline attach LINE sip:USER@ADDRESS:PORT)");
        return;
    }
    sdp_session* sdp = nullptr;
    sdp_media* media = nullptr;
    struct ::rtp_sock* rtp = nullptr;
    if (!openMedia(l.bound, &l, &sdp, &media, &rtp)) {
        refuse("no RTP port");
        return;
    }
    mbuf* offer = nullptr;
    int err = sdp_encode(&offer, sdp, true);
    const std::string to = "sip:" + number + "@" + addressText(l.peerAddr);
    const std::string from = ownUri(l);
    l.sdp = sdp;
    l.media = media;
    l.rtp = rtp;
    if (!err) {
        err = sipsess_connect(&l.sess, l.sock, to.c_str(), nullptr, from.c_str(), "box", nullptr, 0, "application/sdp",
                              offer, l.password.empty() ? nullptr : authHandler, &l, false, offerHandler,
                              outAnswerHandler, progressHandler,
                              outEstablishedHandler, infoHandler, nullptr, closeHandler, &l,
                              "Allow: INVITE, ACK, BYE, CANCEL, INFO\r\n");
    }
    mem_deref(offer);
    if (err) {
        l.sess = static_cast<sipsess*>(mem_deref(l.sess));
        l.rtp = static_cast<struct ::rtp_sock*>(mem_deref(l.rtp));
        l.media = nullptr;
        l.sdp = static_cast<sdp_session*>(mem_deref(l.sdp));
        refuse(std::strerror(err));
        return;
    }
    l.outgoing = true;
    l.eventSeen = false;
    l.audioSeen = false;
    l.rx = std::make_shared<AudioQueue>(kQueueSamples);
    l.tx = std::make_shared<AudioQueue>(kQueueSamples);
    note(l.index, "sip-call " + to);
    show(l, CallState::Calling, addressText(l.peerAddr));
    tmr_start(&l.tick, kTickMs, tickHandler, &l);
}

// The line's own address in what it sends the peer: its user there.
std::string Gateway::Impl::ownUri(const LineSide& l) {
    return "sip:" + (l.peerUser.empty() ? "line" + std::to_string(l.index + 1) : l.peerUser) + "@" + addressText(l.bound);
}

void Gateway::Impl::probePeer(LineSide& l) {
    if (l.probeRequest != nullptr) return;
    const std::string uri = "sip:" + addressText(l.peerAddr);
    const std::string from = ownUri(l);
    const int err = sip_requestf(&l.probeRequest, l.stack, true, "OPTIONS", uri.c_str(), nullptr, nullptr, nullptr,
                                 probeResponseHandler, &l,
                                 "To: <%s>\r\nFrom: <%s>;tag=%x\r\nCall-ID: %x@box\r\nCSeq: 1 OPTIONS\r\n"
                                 "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n",
                                 uri.c_str(), from.c_str(), rand_u32(), rand_u32());
    if (err != 0) {
        l.probeRequest = nullptr;
        peerAnswered(l, false, std::string("the peer cannot be reached: ") + std::strerror(err));
        return;
    }
    tmr_start(&l.probeWait, kProbeWaitMs, probeTimeoutHandler, &l);
}

void Gateway::Impl::peerAnswered(LineSide& l, bool answers, const std::string& why, bool reprobe) {
    if (reprobe) tmr_start(&l.probe, answers ? kProbeMs : kProbeLostMs, probeHandler, &l);
    int was = 0;
    {
        std::lock_guard lock(shown);
        was = l.peerAnswers;
        l.peerAnswers = answers ? 1 : 0;
        l.peerProblem = answers ? std::string() : why;
    }
    if (was == (answers ? 1 : 0)) return;
    std::lock_guard lock(coreLock);
    if (!answers) {
        // As an adapter whose network is down: the line goes dead.
        core.note(l.index, LineEventKind::Note, "sip-peer-lost " + why);
        if (core.plugged(l.index)) {
            core.setPlugged(l.index, false);
            l.unpluggedByPeer = true;
        }
        qzlog(QZLOG_WARN, "line %d is unplugged: %s.", l.index + 1, why.c_str());
    } else {
        core.note(l.index, LineEventKind::Note, "sip-peer-answers");
        if (l.unpluggedByPeer) core.setPlugged(l.index, true);
        l.unpluggedByPeer = false;
    }
}

void Gateway::Impl::connected(LineSide& l) {
    if (callOf(l) != CallState::Calling) return;
    carry(l, "sip-answered");
    show(l, CallState::Answered, addressText(l.peerAddr));
}

void Gateway::Impl::carry(LineSide& l, const char* note) {
    l.listener = std::make_unique<NearEndSink>(l.tx);
    {
        std::lock_guard lock(coreLock);
        core.setFarEnd(l.index, std::make_unique<FarEndSource>(l.rx), "sip " + addressText(l.remote));
        core.setFarEndListener(l.index, l.listener.get());
        core.note(l.index, LineEventKind::Note, note);
    }
    l.marker = true;
}

void Gateway::Impl::answer(LineSide& l) {
    mbuf* desc = nullptr;
    int err = sdp_encode(&desc, l.sdp, false);
    if (!err) err = sipsess_answer(l.sess, 200, "OK", desc, "%s", "");
    mem_deref(desc);
    if (err) {
        qzlog(QZLOG_WARN, "line %d could not answer its SIP call: %s.", l.index + 1, std::strerror(err));
        endCall(l, true);
        return;
    }
    carry(l, "sip-answer");
    std::string peer;
    {
        std::lock_guard lock(shown);
        peer = l.peer;
    }
    show(l, CallState::Answered, peer);
}

void Gateway::Impl::tickLine(LineSide& l) {
    CallState call;
    {
        std::lock_guard lock(shown);
        call = l.call;
    }
    if (call == CallState::Idle) return;
    bool onHook;
    {
        std::lock_guard lock(coreLock);
        onHook = core.onHook(l.index);
    }
    if (call == CallState::Ringing && !onHook) {
        answer(l);
    } else if (call == CallState::Calling && onHook) {
        note(l.index, "sip-hangup");
        endCall(l, false);  // an unanswered call out is cancelled
        return;
    } else if (call == CallState::Answered && onHook) {
        note(l.index, "sip-hangup");
        endCall(l, false);
        return;
    }
    {
        std::lock_guard lock(shown);
        call = l.call;
    }
    if (call == CallState::Answered) sendNearEnd(l);
    if (call != CallState::Idle) tmr_start(&l.tick, kTickMs, tickHandler, &l);
}

void Gateway::Impl::sendNearEnd(LineSide& l) {
    std::array<std::int16_t, kFrame> pcm{};
    while (l.tx->available() >= kFrame) {
        l.tx->pop(pcm.data(), kFrame);
        mbuf* mb = mbuf_alloc(RTP_HEADER_SIZE + kFrame);
        if (mb == nullptr) return;
        mb->pos = mb->end = RTP_HEADER_SIZE;
        for (const std::int16_t s : pcm) {
            (void)mbuf_write_u8(mb, l.txPt == 8 ? g711_pcm2alaw(s) : g711_pcm2ulaw(s));
        }
        mb->pos = RTP_HEADER_SIZE;
        (void)rtp_send(l.rtp, &l.remote, false, l.marker, static_cast<std::uint8_t>(l.txPt), l.txTs, mb);
        mem_deref(mb);
        l.marker = false;
        l.txTs += kFrame;
    }
}

void Gateway::Impl::received(LineSide& l, const rtp_header* hdr, mbuf* mb) {
    CallState call;
    {
        std::lock_guard lock(shown);
        call = l.call;
    }
    if (call != CallState::Answered || l.rx == nullptr) return;
    const std::size_t n = mbuf_get_left(mb);
    const std::uint8_t* p = mbuf_buf(mb);
    if (hdr->pt == 0 || hdr->pt == 8) {
        // Packets lost on the way are heard as the last frame, fading, for
        // as long as they would have lasted (up to 200 ms), so that the line
        // keeps time with the far end; a late packet is dropped.
        const auto gap = static_cast<std::int32_t>(hdr->ts - l.nextAudioTs);
        if (l.audioSeen && gap < 0) return;
        if (l.audioSeen && gap > 0 && gap <= static_cast<std::int32_t>(kLostSamplesFilled)) {
            std::array<std::int16_t, kFrame> fill{};
            int fade = 2;
            for (std::int32_t left = gap; left > 0; left -= static_cast<std::int32_t>(kFrame), fade *= 2) {
                const std::size_t k = std::min<std::size_t>(kFrame, static_cast<std::size_t>(left));
                for (std::size_t i = 0; i < k; ++i) fill[i] = static_cast<std::int16_t>(l.lastFrame[i] / fade);
                l.rx->push(fill.data(), k);
            }
        }
        std::array<std::int16_t, 1024> pcm{};
        const std::size_t count = n < pcm.size() ? n : pcm.size();
        for (std::size_t i = 0; i < count; ++i) pcm[i] = hdr->pt == 0 ? g711_ulaw2pcm(p[i]) : g711_alaw2pcm(p[i]);
        l.rx->push(pcm.data(), count);
        if (count >= kFrame) std::copy(pcm.begin() + static_cast<std::ptrdiff_t>(count - kFrame), pcm.begin() + static_cast<std::ptrdiff_t>(count), l.lastFrame.begin());
        l.audioSeen = true;
        l.nextAudioTs = hdr->ts + static_cast<std::uint32_t>(count);
    } else if (static_cast<int>(hdr->pt) == l.eventPt && n >= 4) {
        // RFC 4733: the first packet that ends an event plays it at its length.
        const bool end = (p[1] & 0x80) != 0;
        if (!end || (l.eventSeen && l.lastEventTs == hdr->ts)) return;
        l.eventSeen = true;
        l.lastEventTs = hdr->ts;
        playKey(l, p[0], ((p[2] << 8) | p[3]) / 8, &hdr->ts);
    }
}

void Gateway::Impl::playKey(LineSide& l, int event, int ms, const std::uint32_t* ts) {
    const auto tone = dtmfTone(event, std::min(kMaxEventMs, std::max(40, ms)));
    if (tone.empty() || l.rx == nullptr) return;
    l.rx->push(tone.data(), tone.size());
    // The key took the place of the audio from its start on.
    if (ts != nullptr && l.audioSeen) l.nextAudioTs = *ts + static_cast<std::uint32_t>(tone.size());
}

bool Gateway::Impl::start() {
    if (running) return true;
    std::call_once(gLibreInit, [] {
        (void)libre_init();
        // libre's own messages (a malformed datagram from a peer, say) go
        // through the box's log, not straight to the program's stderr.
        dbg_handler_set(
            [](int level, const char* p, std::size_t len, void*) {
                std::string text(p, len);
                while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
                qzlog(level <= DBG_ERR ? QZLOG_WARN : QZLOG_DEBUG, "SIP: %s", text.c_str());
            },
            nullptr);
        dbg_init(DBG_WARNING, DBG_NONE);
    });
    std::promise<bool> ready;
    auto started = ready.get_future();
    loop = std::thread([this, &ready] {
        ::prctl(PR_SET_NAME, "qzbox-sip", 0, 0, 0);
        if (re_thread_init() != 0 || mqueue_alloc(&mq, jobHandler, this) != 0) {
            ready.set_value(false);
            re_thread_close();
            return;
        }
        ready.set_value(true);
        (void)re_main(nullptr);
        mq = static_cast<mqueue*>(mem_deref(mq));
        re_thread_close();
    });
    if (!started.get()) {
        loop.join();
        return false;
    }
    running = true;
    return true;
}

std::string Gateway::Impl::run(std::function<std::string()> work) {
    auto job = std::make_shared<Job>();
    job->work = std::move(work);
    auto result = job->done.get_future();
    auto* data = new std::shared_ptr<Job>(job);
    if (mqueue_push(mq, 0, data) != 0) {
        delete data;
        return "the SIP side does not answer";
    }
    if (result.wait_for(std::chrono::seconds(kJobWaitSeconds)) != std::future_status::ready) {
        return "the SIP side does not answer";
    }
    return result.get();
}

void Gateway::Impl::stop() {
    if (!running) return;
    (void)run([this] {
        for (auto& l : lines) detachLine(l);
        re_cancel();
        return std::string();
    });
    loop.join();
    running = false;
}

Gateway::Gateway(BoxCore& core, CoreLock& lock) : impl_(std::make_unique<Impl>(core, lock)) {}

Gateway::~Gateway() {
    std::lock_guard lock(impl_->jobs);
    impl_->stop();
}

std::string Gateway::attach(int line, const LineSettings& settings) {
    if (line < 0 || line >= kLineCount) return "no such line";
    std::lock_guard lock(impl_->jobs);
    if (!impl_->start()) return "the SIP side could not start";
    Impl* g = impl_.get();
    return g->run([g, line, settings] { return g->attachLine(g->lines[static_cast<std::size_t>(line)], settings); });
}

std::string Gateway::detach(int line) {
    if (line < 0 || line >= kLineCount) return "no such line";
    std::lock_guard lock(impl_->jobs);
    {
        std::lock_guard shown(impl_->shown);
        if (!impl_->lines[static_cast<std::size_t>(line)].attached) {
            return "line " + std::to_string(line + 1) + " is not attached";
        }
    }
    Impl* g = impl_.get();
    return g->run([g, line] {
        g->detachLine(g->lines[static_cast<std::size_t>(line)]);
        return std::string();
    });
}

std::string Gateway::stateJson(int line) const {
    if (line < 0 || line >= kLineCount) return "null";
    std::lock_guard lock(impl_->shown);
    const LineSide& l = impl_->lines[static_cast<std::size_t>(line)];
    if (!l.attached) return "null";
    std::string j = "{\"address\":\"" + l.address + "\",\"call\":\"" + stateName(l.call) + "\",\"peer\":";
    j += l.peer.empty() ? "null" : "\"" + l.peer + "\"";
    j += ",\"calls_go_to\":";
    j += l.peerSetting.empty() ? "null" : "\"" + l.peerSetting + "\"";
    j += ",\"peer_answers\":";
    j += l.peerAnswers < 0 ? "null" : l.peerAnswers ? "true" : "false";
    j += ",\"peer_problem\":" + (l.peerProblem.empty() ? std::string("null") : jsonQuote(l.peerProblem));
    j += ",\"registered\":";
    j += l.registered < 0 ? "null" : l.registered ? "true" : "false";
    j += std::string(",\"caller_id\":\"") + cidStandardName(l.callerId) + "\",\"ring_ms\":[" +
         std::to_string(l.cadence.onMs) + "," + std::to_string(l.cadence.offMs) + "]";
    return j + "}";
}

std::string Gateway::statusWords(int line) const {
    if (line < 0 || line >= kLineCount) return {};
    std::lock_guard lock(impl_->shown);
    const LineSide& l = impl_->lines[static_cast<std::size_t>(line)];
    if (!l.attached) return {};
    return std::string(" sip ") + l.address + " " + stateName(l.call) + (l.peerAnswers == 0 ? " peer-silent" : "");
}

}  // namespace qzbox::sip
