// SPDX-License-Identifier: Apache-2.0
#include "SipAccount.h"

#include "CodePage.h"
#include "FileIo.h"
#include "Log.h"
#include "SipMedia.h"
#include "SipText.h"

#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <re.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>
#include <vector>

namespace qzbox::sip {
namespace {

// The peer is asked (OPTIONS) every 15 s, every 2 s while it does not
// answer; without an answer in 4 s the line reads as unplugged.
constexpr int kProbeMs = 15000;
constexpr int kProbeLostMs = 2000;
constexpr int kProbeWaitMs = 4000;
constexpr std::uint32_t kRegisterSeconds = 600;
constexpr int kWatchMs = 100;  // how often the handset is looked at outside a live call
constexpr int kDefaultPort = 5060;
constexpr const char* kAllow = "Allow: INVITE, ACK, BYE, CANCEL, OPTIONS, INFO\r\n";
constexpr const char* kAccept = "Accept: application/sdp, application/dtmf-relay, application/dtmf\r\n";

std::string plText(const ::pl& p) { return pl_isset(&p) ? std::string(p.p, p.l) : std::string(); }

std::string addressText(const ::sa& a) {
    char buf[64] = {};
    sa_ntop(&a, buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(sa_port(&a));
}

bool loopbackPeer(const ::sa& a) { return sa_af(&a) == AF_INET && (sa_in(&a) >> 24) == 127; }

bool collectValue(const ::sip_hdr* hdr, const ::sip_msg*, void* arg) {
    static_cast<std::vector<std::string_view>*>(arg)->emplace_back(hdr->val.p, hdr->val.l);
    return false;
}

std::vector<std::string_view> headerValues(const ::sip_msg* msg, ::sip_hdrid id) {
    std::vector<std::string_view> out;
    (void)sip_msg_hdr_apply(
        msg, true, id,
        collectValue,
        &out);
    return out;
}

// The caller as the line shows it, from the request's identity headers.
CallerId callerOf(const ::sip_msg* msg) {
    text::IdentityHeaders h;
    h.assertedIdentity = headerValues(msg, SIP_HDR_P_ASSERTED_IDENTITY);
    h.privacy = headerValues(msg, SIP_HDR_PRIVACY);
    (void)sip_msg_xhdr_apply(
        msg, true, "Remote-Party-ID",
        collectValue,
        &h.remotePartyId);
    h.from = std::string_view(msg->from.val.p, msg->from.val.l);
    return text::lineCallerId(text::callerIdentity(h));
}

// The password file: a regular file of this user that no one else may
// read, never opened when it is not a regular file; its content's rules
// are the text's. Empty, with why set, otherwise.
std::string readSecret(const std::string& path, std::string& why) {
    const std::string owner =
        "the password file must be a regular file of this user, readable by its owner only (chmod 600)";
    const int fd = media::openRegularForReading(path);
    if (fd < 0) {
        why = errno != EINVAL ? "cannot read the password file: " + std::string(std::strerror(errno)) : owner;
        return {};
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        ::close(fd);
        why = owner;
        return {};
    }
    std::string bytes(text::kMaxPasswordFileBytes + 1, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(got);
    std::string password = text::passwordFromFile(bytes, why);
    std::fill(bytes.begin(), bytes.end(), '\0');
    return password;
}

}  // namespace

struct SipAccount::Impl {
    SipAccount& self;
    LinePort& port;
    int index;
    std::unique_ptr<SipCall> call;
    // On the loop thread only.
    ::sip* stack = nullptr;
    ::sipsess_sock* sock = nullptr;
    ::sip_lsnr* options = nullptr;
    ::sipsess* sess = nullptr;
    std::unique_ptr<SipMedia> media;
    LineSettings::Srtp srtp = LineSettings::Srtp::Off;
    ::sa bound{};
    bool hasPeer = false;
    ::sa peerAddr{};
    std::string peerUser;  // the line's own name at the peer
    std::string peerTransport;  // ";transport=tcp" when the peer asked for it
    std::string password;
    ::sipreg* reg = nullptr;
    struct ::sip_request* probeRequest = nullptr;
    bool unpluggedByPeer = false;
    ::tmr watch{};
    ::tmr probe{};
    ::tmr probeWait{};
    ::tmr dialPause{};
    ::tmr ringLimit{};
    ::tmr ringback{};
    unsigned frames = 0;
    std::vector<LinePort::HandsetEvent> events;
    // For view(), under shown.
    mutable std::mutex shown;  // a leaf: nothing is taken while it is held
    bool attached = false;
    LineView seen;

    Impl(SipAccount& s, LinePort& p, int i) : self(s), port(p), index(i) {
        tmr_init(&watch);
        tmr_init(&probe);
        tmr_init(&probeWait);
        tmr_init(&dialPause);
        tmr_init(&ringLimit);
        tmr_init(&ringback);
    }

    // The call's state as the queries see it, after every event.
    void publish() {
        std::string word = "idle";
        if (call) {
            switch (call->state()) {
            case SipCall::State::Ringing: word = "ringing"; break;
            case SipCall::State::Calling:
            case SipCall::State::EarlyMedia: word = "calling"; break;
            case SipCall::State::Answered: word = "answered"; break;
            default: break;
            }
        }
        std::lock_guard lock(shown);
        seen.call = word;
        seen.peer = call ? call->peer() : std::string();
        seen.srtp = word == "answered" && media && media->encrypted();
    }

    // The line's own address in what it sends the peer: its user there.
    std::string ownUri() const {
        return "sip:" + (peerUser.empty() ? "line" + std::to_string(index + 1) : peerUser) + "@" + addressText(bound);
    }

    bool allowed(const ::sa& src) const { return hasPeer ? sa_cmp(&src, &peerAddr, SA_ADDR) : loopbackPeer(src); }

    void pollHandset();
    void incoming(const ::sip_msg* msg);
    void probePeer();
    // reprobe: ask again by OPTIONS (not while registering: each REGISTER
    // answers the question).
    void peerAnswered(bool answers, const std::string& why, bool reprobe = true);
    void freeSession();
    ::tmr* timerOf(SipCall::Timer t) {
        switch (t) {
        case SipCall::Timer::DialPause: return &dialPause;
        case SipCall::Timer::RingLimit: return &ringLimit;
        case SipCall::Timer::Ringback: return &ringback;
        }
        return &dialPause;
    }
};

namespace {

using Impl = SipAccount::Impl;

void watchHandler(void* arg) {
    auto* a = static_cast<Impl*>(arg);
    tmr_start(&a->watch, kWatchMs, watchHandler, a);
    a->pollHandset();
}

template <SipCall::Timer T>
void callTimerHandler(void* arg) {
    auto* a = static_cast<Impl*>(arg);
    a->call->timer(T);
    a->publish();
}

int offerHandler(::mbuf** descp, const ::sip_msg* msg, void* arg) {
    auto* a = static_cast<Impl*>(arg);
    if (!a->media) return EINVAL;
    // A re-INVITE: a new address, port or direction applies at once; one
    // without a session (a refresh) gets the current session as an offer,
    // answered in its ACK.
    if (mbuf_get_left(msg->mb) > 0) {
        if (int err = a->media->takeOffer(msg->mb)) return err;
        return a->media->encode(descp, false);
    }
    return a->media->encode(descp, true);
}

// The answer to an offer of ours: in the ACK (a call in that came without
// one, or a refresh), or in the 2xx to our INVITE.
int answerHandler(const ::sip_msg* msg, void* arg) {
    auto* a = static_cast<Impl*>(arg);
    if (!a->media) return EINVAL;
    return a->media->takeAnswer(msg->mb);
}

void establishedHandler(const ::sip_msg*, void*) {}

void outEstablishedHandler(const ::sip_msg*, void* arg) {
    auto* a = static_cast<Impl*>(arg);
    if (a->media) a->media->hear(true);
    a->call->answeredFarEnd();
    a->publish();
}

void progressHandler(const ::sip_msg* msg, void* arg) {
    auto* a = static_cast<Impl*>(arg);
    // A provisional answer with a session: early media, heard at once.
    if (a->media && mbuf_get_left(msg->mb) > 0 && msg_ctype_cmp(&msg->ctyp, "application", "sdp") &&
        a->media->takeAnswer(msg->mb) == 0) {
        a->media->hear(true);
        a->call->earlyMedia();
    } else if (msg->scode == 180 || msg->scode == 183) {
        a->call->ringingFarEnd();
    }
    a->publish();
}

void closeHandler(int err, const ::sip_msg* msg, void* arg) {
    auto* a = static_cast<Impl*>(arg);
    if (msg != nullptr && msg->scode >= 300) {
        a->call->refused(msg->scode);
    } else {
        if (err != 0 && err != ECONNRESET) {
            qzlog(QZLOG_DEBUG, "line %d: the SIP session ended: %s.", a->index + 1, std::strerror(err));
        }
        a->call->farEndHungUp();
    }
    // A session the call no longer wanted goes too.
    const auto s = a->call->state();
    if (s == SipCall::State::Idle || s == SipCall::State::FarEndGone || s == SipCall::State::Dialling) {
        a->freeSession();
    }
    a->publish();
}

void infoHandler(::sip* sip, const ::sip_msg* msg, void* arg) {
    auto* a = static_cast<Impl*>(arg);
    const auto kind = text::infoKind(plText(msg->ctyp.type) + "/" + plText(msg->ctyp.subtype));
    if (!kind) {
        (void)sip_treply(nullptr, sip, msg, 415, "Unsupported Media Type");
        return;
    }
    const auto key = text::infoKey(
        *kind, std::string_view(reinterpret_cast<const char*>(mbuf_buf(msg->mb)), mbuf_get_left(msg->mb)));
    if (!key) {
        (void)sip_treply(nullptr, sip, msg, 400, "Bad Request");
        return;
    }
    (void)sip_treply(nullptr, sip, msg, 200, "OK");
    if (a->media) a->media->playKey(key->key, key->ms);
}

// The line's credentials for the peer's challenges.
int authHandler(char** username, char** password, const char*, void* arg) {
    auto* a = static_cast<Impl*>(arg);
    if (a->password.empty()) return EAUTH;
    const int err = str_dup(username, a->peerUser.c_str());
    return err != 0 ? err : str_dup(password, a->password.c_str());
}

void connectHandler(const ::sip_msg* msg, void* arg) { static_cast<Impl*>(arg)->incoming(msg); }

// OPTIONS: what the line takes, for a PBX's keepalive.
bool requestHandler(const ::sip_msg* msg, void* arg) {
    auto* a = static_cast<Impl*>(arg);
    if (pl_strcmp(&msg->met, "OPTIONS") != 0) return false;
    if (!a->allowed(msg->src)) {
        (void)sip_treply(nullptr, a->stack, msg, 403, "Forbidden");
        return true;
    }
    (void)sip_treplyf(nullptr, nullptr, a->stack, msg, false, 200, "OK", "%s%sContent-Length: 0\r\n\r\n", kAllow,
                      kAccept);
    return true;
}

void probeHandler(void* arg) { static_cast<Impl*>(arg)->probePeer(); }

void probeResponseHandler(int err, const ::sip_msg* msg, void* arg) {
    auto* a = static_cast<Impl*>(arg);
    a->probeRequest = nullptr;  // the stack frees it after this
    tmr_cancel(&a->probeWait);
    // Any answer at all says the peer is there; an error says it is not.
    if (err != 0 || msg == nullptr) {
        a->peerAnswered(false, std::string("the peer cannot be reached: ") + std::strerror(err));
    } else {
        a->peerAnswered(true, {});
    }
}

void probeTimeoutHandler(void* arg) {
    auto* a = static_cast<Impl*>(arg);
    a->probeRequest = static_cast<struct ::sip_request*>(mem_deref(a->probeRequest));
    a->peerAnswered(false, "the peer does not answer");
}

void registerResponseHandler(int err, const ::sip_msg* msg, void* arg) {
    auto* a = static_cast<Impl*>(arg);
    const bool ok = err == 0 && msg != nullptr && msg->scode >= 200 && msg->scode < 300;
    std::string why;
    if (err != 0) {
        why = std::string("the registrar cannot be reached: ") + std::strerror(err);
    } else if (!ok && msg != nullptr) {
        why = "the registrar refuses: " + std::to_string(msg->scode) + " " + plText(msg->reason);
    }
    if (msg != nullptr && msg->scode < 200) return;  // provisional
    {
        std::lock_guard lock(a->shown);
        a->seen.registered = ok ? 1 : 0;
    }
    a->peerAnswered(ok, why, false);
}

void sipExit(void*) {}

// The option tags of the request's Require headers: the line supports none.
bool unsupportedHandler(const ::sip_hdr* hdr, const ::sip_msg*, void* arg) {
    auto* tags = static_cast<std::string*>(arg);
    *tags += (tags->empty() ? "" : ", ") + plText(hdr->val);
    return false;
}

}  // namespace

void Impl::pollHandset() {
    if (!call) return;
    events.clear();
    const bool offHook = port.takeHandsetEvents(events);
    for (const auto& e : events) {
        switch (e.kind) {
        case LinePort::HandsetEvent::Kind::HookOff: call->hookOff(); break;
        case LinePort::HandsetEvent::Kind::HookOn: call->hookOn(); break;
        case LinePort::HandsetEvent::Kind::Key: call->key(e.key); break;
        case LinePort::HandsetEvent::Kind::KeysDone:
            if (media) media->keysDone();
            break;
        }
    }
    // Lifted before the line was attached: keys make a number all the same.
    if (events.empty() && offHook && call->state() == SipCall::State::Idle) call->hookOff();
    publish();
}

void Impl::incoming(const ::sip_msg* msg) {
    const std::string from = addressText(msg->src);
    // Only the peer named at attach, or else a caller on this machine.
    if (!allowed(msg->src)) {
        (void)sip_treply(nullptr, stack, msg, 403, "Forbidden");
        return;
    }
    std::string tags;
    (void)sip_msg_hdr_apply(msg, true, SIP_HDR_REQUIRE, unsupportedHandler, &tags);
    if (!tags.empty()) {
        (void)sip_treplyf(nullptr, nullptr, stack, msg, false, 420, "Bad Extension",
                          "Unsupported: %s\r\nContent-Length: 0\r\n\r\n", tags.c_str());
        return;
    }
    if (sess != nullptr || call->state() != SipCall::State::Idle) {
        (void)sip_treply(nullptr, stack, msg, 486, "Busy Here");
        return;
    }
    std::string why;
    auto m = SipMedia::open(bound, srtp, why);
    if (!m) {
        qzlog(QZLOG_WARN, "line %d cannot take a SIP call: %s.", index + 1, why.c_str());
        (void)sip_treply(nullptr, stack, msg, 500, "Server Internal Error");
        return;
    }
    // An offer in the INVITE must hold G.711; one without (a late offer)
    // gets ours in the 200, answered in the ACK.
    if (mbuf_get_left(msg->mb) > 0 && m->takeOffer(msg->mb) != 0) {
        (void)sip_treply(nullptr, stack, msg, 488, "Not Acceptable Here");
        return;
    }
    m->signalledFrom(msg->src);
    media = std::move(m);
    if (!call->invite(callerOf(msg), from)) {
        media.reset();
        (void)sip_treply(nullptr, stack, msg, 486, "Busy Here");
        publish();
        return;
    }
    const int err = sipsess_accept(&sess, sock, msg, 180, "Ringing", "box", "application/sdp", nullptr, nullptr,
                                   nullptr, false, offerHandler, answerHandler, establishedHandler, infoHandler,
                                   nullptr, closeHandler, this, "%s", kAllow);
    if (err) {
        sess = nullptr;
        call->farEndHungUp();  // the ring stops
    }
    publish();
}

void Impl::freeSession() {
    port.sendToFarEnd(nullptr);  // before the sink it points at goes
    sess = static_cast<::sipsess*>(mem_deref(sess));
    media.reset();
}

void Impl::probePeer() {
    if (probeRequest != nullptr) return;
    const std::string uri = "sip:" + addressText(peerAddr) + peerTransport;
    const std::string from = ownUri();
    const int err = sip_requestf(&probeRequest, stack, true, "OPTIONS", uri.c_str(), nullptr, nullptr, nullptr,
                                 probeResponseHandler, this,
                                 "To: <%s>\r\nFrom: <%s>;tag=%x\r\nCall-ID: %x@box\r\nCSeq: 1 OPTIONS\r\n"
                                 "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n",
                                 uri.c_str(), from.c_str(), rand_u32(), rand_u32());
    if (err != 0) {
        probeRequest = nullptr;
        peerAnswered(false, std::string("the peer cannot be reached: ") + std::strerror(err));
        return;
    }
    tmr_start(&probeWait, kProbeWaitMs, probeTimeoutHandler, this);
}

void Impl::peerAnswered(bool answers, const std::string& why, bool reprobe) {
    if (reprobe) tmr_start(&probe, answers ? kProbeMs : kProbeLostMs, probeHandler, this);
    int was = 0;
    {
        std::lock_guard lock(shown);
        was = seen.peerAnswers;
        seen.peerAnswers = answers ? 1 : 0;
        seen.peerProblem = answers ? std::string() : why;
    }
    if (was == (answers ? 1 : 0)) return;
    if (!answers) {
        // As an adapter whose network is down: the line goes dead.
        port.note("sip-peer-lost " + why);
        if (port.plugged()) {
            port.setPlugged(false);
            unpluggedByPeer = true;
        }
        qzlog(QZLOG_WARN, "line %d is unplugged: %s.", index + 1, why.c_str());
    } else {
        port.note("sip-peer-answers");
        if (unpluggedByPeer) port.setPlugged(true);
        unpluggedByPeer = false;
    }
}

SipAccount::SipAccount(LinePort& port, int index) : impl_(std::make_unique<Impl>(*this, port, index)) {}

SipAccount::~SipAccount() { detach(); }

bool SipAccount::attached() const { return impl_->stack != nullptr; }

bool SipAccount::view(LineView& out) const {
    std::lock_guard lock(impl_->shown);
    if (!impl_->attached) return false;
    out = impl_->seen;
    return true;
}

std::string SipAccount::attach(const LineSettings& settings) {
    Impl& a = *impl_;
    const std::string& address = settings.address;
    const std::string& peer = settings.peer;
    if (a.stack != nullptr) return "line " + std::to_string(a.index + 1) + " is attached already: detach it first";
    ::sa peerAddr{};
    text::PeerUri peerUri;
    if (!peer.empty()) {
        const std::string why = text::parsePeerUri(peer, kDefaultPort, peerUri);
        if (!why.empty()) return why;
        if (sa_set_str(&peerAddr, peerUri.at.host.c_str(), peerUri.at.port) != 0) {
            return "the peer's address '" + peerUri.at.host + "' is no IP address";
        }
    }
    const std::string& peerUser = peerUri.user;
    std::string password;
    if (!settings.passwordFile.empty()) {
        if (peer.empty() || peerUser.empty()) return "registering needs a peer with a user, as sip:200@127.0.0.1:5062";
        std::string why;
        password = readSecret(settings.passwordFile, why);
        if (password.empty()) return why;
    }
    text::HostPort listen{"127.0.0.1", static_cast<std::uint16_t>(5070 + 2 * a.index), false};
    if (!address.empty()) {
        const std::string why = text::parseListenAddress(address, kDefaultPort, listen);
        if (!why.empty()) return why;
    }
    ::sa laddr{};
    if (sa_set_str(&laddr, listen.host.c_str(), listen.port) != 0) {
        return "the address '" + listen.host + "' is no IP address";
    }
    const std::string host = listen.host;
    const int portNumber = listen.port;
    // RFC 3261 18: TCP beside UDP, on the same address.
    int err = sip_alloc(&a.stack, nullptr, 32, 32, 32, "box", sipExit, nullptr);
    if (!err) err = sip_transp_add(a.stack, SIP_TRANSP_UDP, &laddr);
    if (!err) err = sip_transp_add(a.stack, SIP_TRANSP_TCP, &laddr);
    if (!err) err = sipsess_listen(&a.sock, a.stack, 32, connectHandler, &a);
    if (!err) err = sip_listen(&a.options, a.stack, true, requestHandler, &a);
    if (err) {
        a.options = static_cast<::sip_lsnr*>(mem_deref(a.options));
        a.sock = static_cast<::sipsess_sock*>(mem_deref(a.sock));
        if (a.stack != nullptr) sip_close(a.stack, true);
        a.stack = static_cast<::sip*>(mem_deref(a.stack));
        return "cannot listen on " + host + ":" + std::to_string(portNumber) + ": " + std::strerror(err);
    }
    a.bound = laddr;
    a.hasPeer = !peer.empty();
    a.peerAddr = peerAddr;
    a.peerUser = peerUser;
    a.peerTransport = peerUri.transport == "tcp" ? ";transport=tcp" : "";
    SipCall::Network& network = *this;
    a.call = std::make_unique<SipCall>(a.port, network, settings.callerId, settings.cadence);
    a.unpluggedByPeer = false;
    a.password = std::move(password);
    a.srtp = settings.srtp;
    {
        std::lock_guard lock(a.shown);
        a.attached = true;
        a.seen = LineView{};
        a.seen.address = addressText(laddr);
        a.seen.callsGoTo = a.hasPeer ? addressText(peerAddr) : std::string();
        a.seen.registered = a.password.empty() ? -1 : 0;
        a.seen.callerId = settings.callerId;
        a.seen.cadence = settings.cadence;
    }
    a.events.clear();
    (void)a.port.takeHandsetEvents(a.events);  // what happened before is no concern of the call's
    tmr_start(&a.watch, kWatchMs, watchHandler, &a);
    if (!a.password.empty()) {
        char peerHost[64] = {};
        sa_ntop(&a.peerAddr, peerHost, sizeof peerHost);
        const std::string registrar = "sip:" + addressText(a.peerAddr) + a.peerTransport;
        const std::string aor = "sip:" + a.peerUser + "@" + peerHost;
        err = sipreg_register(&a.reg, a.stack, registrar.c_str(), aor.c_str(), nullptr, aor.c_str(), kRegisterSeconds,
                              a.peerUser.c_str(), nullptr, 0, 0, authHandler, &a, false, registerResponseHandler, &a,
                              nullptr, nullptr);
        if (err) qzlog(QZLOG_WARN, "line %d cannot register: %s.", a.index + 1, std::strerror(err));
    } else if (a.hasPeer) {
        tmr_start(&a.probe, 0, probeHandler, &a);
    }
    qzlog(QZLOG_DEBUG, "line %d takes SIP calls on %s (UDP and TCP).", a.index + 1, addressText(laddr).c_str());
    return {};
}

void SipAccount::detach() {
    Impl& a = *impl_;
    if (a.stack == nullptr) return;
    tmr_cancel(&a.watch);
    tmr_cancel(&a.probe);
    tmr_cancel(&a.probeWait);
    a.probeRequest = static_cast<struct ::sip_request*>(mem_deref(a.probeRequest));
    a.reg = static_cast<::sipreg*>(mem_deref(a.reg));
    std::fill(a.password.begin(), a.password.end(), '\0');
    a.password.clear();
    if (a.unpluggedByPeer) a.port.setPlugged(true);
    a.unpluggedByPeer = false;
    if (a.call) a.call->detach();
    a.freeSession();
    tmr_cancel(&a.dialPause);
    tmr_cancel(&a.ringLimit);
    tmr_cancel(&a.ringback);
    a.call.reset();
    if (a.sock != nullptr) sipsess_close_all(a.sock);
    a.sock = static_cast<::sipsess_sock*>(mem_deref(a.sock));
    a.options = static_cast<::sip_lsnr*>(mem_deref(a.options));
    sip_close(a.stack, true);
    a.stack = static_cast<::sip*>(mem_deref(a.stack));
    std::lock_guard lock(a.shown);
    a.attached = false;
    a.seen = LineView{};
}

// --- the call's network ---

bool SipAccount::answer() {
    Impl& a = *impl_;
    if (a.sess == nullptr || !a.media) return false;
    ::mbuf* desc = nullptr;
    // No offer came: ours goes in the 200, its answer in the ACK.
    int err = a.media->encode(&desc, !a.media->negotiated());
    if (!err) err = sipsess_answer(a.sess, 200, "OK", desc, "%s", kAllow);
    mem_deref(desc);
    if (err) {
        qzlog(QZLOG_WARN, "line %d could not answer its SIP call: %s.", a.index + 1, std::strerror(err));
        return false;
    }
    a.media->hear(true);
    return true;
}

void SipAccount::reject(int code, const char* reason) {
    Impl& a = *impl_;
    if (a.sess != nullptr) (void)sipsess_reject(a.sess, static_cast<std::uint16_t>(code), reason, nullptr);
}

std::string SipAccount::dial(const std::string& number) {
    Impl& a = *impl_;
    const auto refuse = [&](const std::string& why) {
        qzlog(QZLOG_WARN, "line %d cannot call %s: %s.", a.index + 1, number.c_str(), why.c_str());
        return why;
    };
    if (!a.hasPeer) return refuse("no peer is set (qzline attach LINE sip:USER@ADDRESS:PORT)");
    std::string why;
    auto m = SipMedia::open(a.bound, a.srtp, why);
    if (!m) return refuse(why);
    ::mbuf* offer = nullptr;
    int err = m->encode(&offer, true);
    const std::string to = "sip:" + number + "@" + addressText(a.peerAddr) + a.peerTransport;
    const std::string from = a.ownUri();
    m->signalledFrom(a.peerAddr);
    a.media = std::move(m);
    if (!err) {
        err = sipsess_connect(&a.sess, a.sock, to.c_str(), nullptr, from.c_str(), "box", nullptr, 0, "application/sdp",
                              offer, a.password.empty() ? nullptr : authHandler, &a, false, offerHandler,
                              answerHandler, progressHandler, outEstablishedHandler, infoHandler, nullptr,
                              closeHandler, &a, "%s", kAllow);
    }
    mem_deref(offer);
    if (err) {
        a.sess = nullptr;
        a.media.reset();
        return refuse(std::strerror(err));
    }
    return to;
}

void SipAccount::hangUp() { impl_->freeSession(); }

std::unique_ptr<SampleSource> SipAccount::farEndAudio() {
    return impl_->media ? impl_->media->farEndAudio() : nullptr;
}

SampleSink* SipAccount::nearEndAudio() {
    Impl& a = *impl_;
    if (!a.media) return nullptr;
    // While the call is live, every other frame (40 ms) is when the handset
    // is looked at: soon enough for a key's first 40 ms, which a receiver
    // needs before it hears a key in the audio.
    a.media->onFrame([&a] {
        if (++a.frames % 2 == 0) a.pollHandset();
    });
    return a.media->nearEndAudio();
}

void SipAccount::sendKey(char key) {
    if (impl_->media) impl_->media->sendKey(key);
}

void SipAccount::startTimer(SipCall::Timer t, int ms) {
    Impl& a = *impl_;
    switch (t) {
    case SipCall::Timer::DialPause: tmr_start(&a.dialPause, ms, callTimerHandler<SipCall::Timer::DialPause>, &a); break;
    case SipCall::Timer::RingLimit: tmr_start(&a.ringLimit, ms, callTimerHandler<SipCall::Timer::RingLimit>, &a); break;
    case SipCall::Timer::Ringback: tmr_start(&a.ringback, ms, callTimerHandler<SipCall::Timer::Ringback>, &a); break;
    }
}

void SipAccount::cancelTimer(SipCall::Timer t) { tmr_cancel(impl_->timerOf(t)); }

}  // namespace qzbox::sip
