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

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <new>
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
// An un-REGISTER left running at detach gets this long to finish.
constexpr int kUnregisterMs = 3000;
// Registering again after a 2xx that kept no binding, and at most after a Retry-After.
constexpr std::uint32_t kUnboundRetrySeconds = 60;
constexpr std::uint32_t kMaxRetryAfterSeconds = 3600;
constexpr std::size_t kMaxPemBytes = 256 * 1024;
constexpr const char* kAllow = "Allow: INVITE, ACK, BYE, CANCEL, OPTIONS, INFO\r\n";
constexpr const char* kAccept = "Accept: application/sdp, application/dtmf-relay, application/dtmf\r\n";

std::string plText(const ::pl& p) { return pl_isset(&p) ? std::string(p.p, p.l) : std::string(); }

// "HOST:PORT", "[V6]:PORT".
std::string addressText(const ::sa& a) {
    char buf[64] = {};
    sa_ntop(&a, buf, sizeof buf);
    const std::string host = sa_af(&a) == AF_INET6 ? "[" + std::string(buf) + "]" : std::string(buf);
    return host + ":" + std::to_string(sa_port(&a));
}

bool loopbackPeer(const ::sa& a) { return sa_is_loopback(&a); }

bool collectValue(const ::sip_hdr* hdr, const ::sip_msg*, void* arg) {
    static_cast<std::vector<std::string_view>*>(arg)->emplace_back(hdr->val.p, hdr->val.l);
    return false;
}

std::vector<std::string_view> headerValues(const ::sip_msg* msg, ::sip_hdrid id) {
    std::vector<std::string_view> out;
    (void)sip_msg_hdr_apply(msg, true, id, collectValue, &out);
    return out;
}

// The caller as the line shows it, from the request's identity headers.
CallerId callerOf(const ::sip_msg* msg) {
    text::IdentityHeaders h;
    h.assertedIdentity = headerValues(msg, SIP_HDR_P_ASSERTED_IDENTITY);
    h.privacy = headerValues(msg, SIP_HDR_PRIVACY);
    (void)sip_msg_xhdr_apply(msg, true, "Remote-Party-ID", collectValue, &h.remotePartyId);
    h.from = std::string_view(msg->from.val.p, msg->from.val.l);
    return text::lineCallerId(text::callerIdentity(h));
}

// A file the line reads (never opened when it is not a regular file):
// up to limit + 1 bytes of it. what names it in sentences; secret: it
// must be this user's, readable by its owner only. False, with why set,
// otherwise.
bool readFileOf(const std::string& path, const std::string& what, bool secret, std::size_t limit, std::string& bytes,
                std::string& why) {
    const std::string owner = what + " must be a regular file of this user, readable by its owner only (chmod 600)";
    const int fd = media::openRegularForReading(path);
    if (fd < 0) {
        why = errno != EINVAL ? "cannot read " + what + ": " + std::string(std::strerror(errno))
              : secret        ? owner
                              : what + " must be a regular file";
        return false;
    }
    struct stat st {};
    if (secret && (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)) {
        ::close(fd);
        why = owner;
        return false;
    }
    bytes.assign(limit + 1, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(got);
    return true;
}

// The password file: its content's rules are the text's.
std::string readSecret(const std::string& path, std::string& why) {
    std::string bytes;
    if (!readFileOf(path, "the password file", true, text::kMaxPasswordFileBytes, bytes, why)) return {};
    std::string password = text::passwordFromFile(bytes, why);
    std::fill(bytes.begin(), bytes.end(), '\0');
    return password;
}

// What answers a challenge, held by whatever sends (a registration, a
// session) for as long as it needs: an un-REGISTER outlives the detach.
struct Credentials {
    std::string user;
    std::string password;
};

void credentialsDestructor(void* arg) {
    auto* c = static_cast<Credentials*>(arg);
    std::fill(c->password.begin(), c->password.end(), '\0');
    c->~Credentials();
}

int authHandler(char** username, char** password, const char*, void* arg) {
    auto* c = static_cast<Credentials*>(arg);
    if (c->password.empty()) return EAUTH;
    const int err = str_dup(username, c->user.c_str());
    return err != 0 ? err : str_dup(password, c->password.c_str());
}

// The host a TLS connection out must prove it is, for the handshake.
int gHostIndex = -1;

// Each TLS connection this line opens checks the server's chain against
// the trusted CAs and its name (or IP address) against the host called;
// connections in (a caller's) are left to the peer check.
void tlsInfo(const SSL* ssl, int where, int) {
    if ((where & SSL_CB_HANDSHAKE_START) == 0 || SSL_is_server(ssl)) return;
    auto* s = const_cast<SSL*>(ssl);
    const auto* host = static_cast<const text::HostPort*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(s), gHostIndex));
    if (host == nullptr) return;
    SSL_set_verify(s, SSL_VERIFY_PEER, nullptr);
    if (host->name) {
        SSL_set_hostflags(s, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        (void)SSL_set1_host(s, host->host.c_str());
        (void)SSL_set_tlsext_host_name(s, host->host.c_str());
    } else {
        (void)X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(s), host->host.c_str());
    }
}

// The CAs of a PEM file into the context's store.
bool addCas(SSL_CTX* ctx, const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (bio == nullptr) return false;
    STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (infos == nullptr) return false;
    int added = 0;
    for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
        X509_INFO* info = sk_X509_INFO_value(infos, i);
        if (info->x509 != nullptr && X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), info->x509) == 1) ++added;
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
    ERR_clear_error();
    return added > 0;
}

}  // namespace
}  // namespace qzbox::sip

// Debian's libre is built with OpenSSL, but its header shows this only to
// builds that say so.
extern "C" struct ssl_ctx_st* tls_openssl_context(const struct tls* tls);

namespace qzbox::sip {
namespace {

// The value of a challenge's algorithm parameter, when it names one.
std::string challengeAlgorithm(const ::sip_msg* msg) {
    const ::sip_hdr* h = sip_msg_hdr(msg, msg->scode == 407 ? SIP_HDR_PROXY_AUTHENTICATE : SIP_HDR_WWW_AUTHENTICATE);
    if (h == nullptr) return {};
    const std::string v = plText(h->val);
    std::string lower = v;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto at = lower.find("algorithm=");
    if (at == std::string::npos) return {};
    at += 10;
    std::string out;
    for (; at < v.size() && v[at] != ',' && v[at] != ' '; ++at) {
        if (v[at] != '"' && std::isprint(static_cast<unsigned char>(v[at]))) out.push_back(v[at]);
    }
    return out.substr(0, 32);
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
    text::PeerUri peer;
    bool hasProxy = false;
    text::PeerUri proxy;
    std::string route;  // the proxy as a route ("sip:HOST[:PORT][;transport=..]"); empty without one
    ::uri routeUri{};   // route decoded; its parts point into route
    // Where requests from the peer may come from: the peer's and the
    // proxy's addresses, once known (their names looked up).
    std::vector<::sa> peerAddrs;
    ::dnsc* dns = nullptr;
    std::array<::dns_query*, 4> lookups{};  // libre clears each when it ends
    int lookupsLeft = 0;
    ::tls* tls = nullptr;
    text::HostPort tlsHost;              // what TLS calls out must prove to be
    Credentials* credentials = nullptr;  // null without a password
    ::sipreg* reg = nullptr;
    ::tmr reRegister{};
    // A stack left to finish its un-REGISTER after a detach, and when it must stop.
    ::sip* closing = nullptr;
    ::tmr closeTimer{};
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
        tmr_init(&reRegister);
        tmr_init(&closeTimer);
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

    // The peer's host as calls and registrations name it: "HOST[:PORT]"
    // (the port only when given) and its transport parameter.
    std::string peerTarget() const {
        return text::hostText(peer.at) + (peer.portGiven ? ":" + std::to_string(peer.at.port) : "") +
               (peer.transport.empty() ? "" : ";transport=" + peer.transport);
    }
    // The address of record: the line's user at the peer's host.
    std::string addressOfRecord() const {
        return peer.user.empty() ? std::string() : "sip:" + peer.user + "@" + text::hostText(peer.at);
    }
    // The line's own address in what it sends the peer: its address of record.
    std::string ownUri() const {
        const std::string aor = addressOfRecord();
        return aor.empty() ? "sip:line" + std::to_string(index + 1) + "@" + addressText(bound) : aor;
    }
    // How requests out go: the first hop's transport.
    std::string transportWord() const {
        if (hasProxy && !proxy.transport.empty()) return proxy.transport;
        return peer.transport.empty() ? "udp" : peer.transport;
    }

    bool allowed(const ::sa& src) const {
        if (!hasPeer) return loopbackPeer(src);
        return std::any_of(peerAddrs.begin(), peerAddrs.end(),
                           [&](const ::sa& p) { return sa_cmp(&src, &p, SA_ADDR); });
    }

    void startRegistration();
    void registered(int err, const ::sip_msg* msg);
    void lookedUp(int err, ::list* answers);
    void finishClosing();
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
    static_cast<Impl*>(arg)->registered(err, msg);
}

void reRegisterHandler(void* arg) { static_cast<Impl*>(arg)->startRegistration(); }

void closeTimerHandler(void* arg) { static_cast<Impl*>(arg)->finishClosing(); }

void lookupHandler(int err, const ::dnshdr*, ::list* answers, ::list*, ::list*, void* arg) {
    static_cast<Impl*>(arg)->lookedUp(err, answers);
}

// A Contact of the line's that the registrar gave a lifetime of its own.
bool contactExpiresHandler(const ::sip_hdr* hdr, const ::sip_msg*, void* arg) {
    auto* user = static_cast<std::string*>(arg);
    ::sip_addr c{};
    ::pl value{};
    if (sip_addr_decode(&c, &hdr->val) != 0 || pl_strcmp(&c.uri.user, user->c_str()) != 0) return false;
    return msg_param_decode(&c.params, "expires", &value) == 0;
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
    const std::string uri = "sip:" + peerTarget();
    const std::string from = ownUri();
    const std::string routeLine = route.empty() ? std::string() : "Route: <" + route + ";lr>\r\n";
    const int err = sip_requestf(&probeRequest, stack, true, "OPTIONS", uri.c_str(),
                                 route.empty() ? nullptr : &routeUri, nullptr, nullptr, probeResponseHandler, this,
                                 "To: <%s>\r\nFrom: <%s>;tag=%x\r\nCall-ID: %x@box\r\nCSeq: 1 OPTIONS\r\n"
                                 "%sMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n",
                                 uri.c_str(), from.c_str(), rand_u32(), rand_u32(), routeLine.c_str());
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

void Impl::startRegistration() {
    tmr_cancel(&reRegister);
    reg = static_cast<::sipreg*>(mem_deref(reg));
    const std::string registrar = "sip:" + peerTarget();
    const std::string aor = addressOfRecord();
    const char* routev[1] = {route.c_str()};
    const int err = sipreg_register(&reg, stack, registrar.c_str(), aor.c_str(), nullptr, aor.c_str(), kRegisterSeconds,
                                    peer.user.c_str(), route.empty() ? nullptr : routev, route.empty() ? 0 : 1, 0,
                                    authHandler, credentials, true, registerResponseHandler, this, nullptr, nullptr);
    if (err) {
        reg = nullptr;
        qzlog(QZLOG_WARN, "line %d cannot register: %s.", index + 1, std::strerror(err));
        std::lock_guard lock(shown);
        seen.registerProblem = std::string("cannot register: ") + std::strerror(err);
    }
}

void Impl::registered(int err, const ::sip_msg* msg) {
    if (msg != nullptr && msg->scode < 200) return;  // provisional
    bool ok = false;
    std::string why;
    std::uint32_t retryAfter = 0;
    const std::string status = msg != nullptr ? std::to_string(msg->scode) + " " + plText(msg->reason) : std::string();
    if (err != 0 && msg != nullptr && (msg->scode == 401 || msg->scode == 407) && err == ENOSYS) {
        const std::string algorithm = challengeAlgorithm(msg);
        why = "the registrar asks for the authentication algorithm '" + (algorithm.empty() ? "?" : algorithm) +
              "', which the line does not support (only MD5)";
    } else if (err != 0) {
        why = std::string("the registrar cannot be reached: ") + std::strerror(err);
    } else if (msg == nullptr) {
        why = "the registrar does not answer";
    } else if (msg->scode < 300) {
        // A 2xx that keeps no binding of the line's (Expires: 0, or the
        // line's Contact at expires=0) leaves it unregistered.
        std::string user = peer.user;
        const bool ownLifetime = sip_msg_hdr_apply(msg, true, SIP_HDR_CONTACT, contactExpiresHandler, &user) != nullptr;
        const bool noneAtAll = pl_isset(&msg->expires) && pl_u32(&msg->expires) == 0;
        ok = reg != nullptr && sipreg_registered(reg) && !(noneAtAll && !ownLifetime);
        if (!ok) {
            why = "the registrar answered " + status + " but keeps no binding (expires 0)";
            retryAfter = kUnboundRetrySeconds;
        }
    } else {
        why = "the registrar refuses: " + status;
        if (const ::sip_hdr* h = sip_msg_hdr(msg, SIP_HDR_RETRY_AFTER)) {
            std::uint32_t seconds = 0;
            for (std::size_t i = 0;
                 i < h->val.l && std::isdigit(static_cast<unsigned char>(h->val.p[i])) && seconds < 100000; ++i) {
                seconds = seconds * 10 + static_cast<std::uint32_t>(h->val.p[i] - '0');
            }
            if (seconds > 0) {
                retryAfter = std::min(seconds, kMaxRetryAfterSeconds);
                why += " (asks to retry after " + std::to_string(retryAfter) + " s)";
            }
        }
    }
    {
        std::lock_guard lock(shown);
        seen.registered = ok ? 1 : 0;
        seen.registerProblem = ok ? std::string() : why;
    }
    if (retryAfter > 0) {
        // Not before the registrar said; libre's own retry would come sooner.
        // reg's response is done with: it can go now.
        reg = static_cast<::sipreg*>(mem_deref(reg));
        tmr_start(&reRegister, static_cast<std::uint64_t>(retryAfter) * 1000, reRegisterHandler, this);
    }
    peerAnswered(ok, why, false);
}

void Impl::lookedUp(int err, ::list* answers) {
    if (err == 0 && answers != nullptr) {
        for (::le* e = list_head(answers); e != nullptr; e = e->next) {
            const auto* rr = static_cast<const ::dnsrr*>(e->data);
            ::sa a{};
            if (rr->type == DNS_TYPE_A) {
                sa_set_in(&a, rr->rdata.a.addr, 0);
            } else if (rr->type == DNS_TYPE_AAAA) {
                sa_set_in6(&a, rr->rdata.aaaa.addr, 0);
            } else {
                continue;
            }
            peerAddrs.push_back(a);
        }
    }
    if (--lookupsLeft > 0) return;
    std::lock_guard lock(shown);
    if (peerAddrs.empty()) {
        seen.peerProblem = "the peer's or the proxy's name does not resolve: no calls are taken from it";
    } else if (seen.peerProblem.rfind("looking up", 0) == 0) {
        seen.peerProblem.clear();
    }
}

void Impl::finishClosing() {
    tmr_cancel(&closeTimer);
    if (closing == nullptr) return;
    sip_close(closing, true);
    closing = static_cast<::sip*>(mem_deref(closing));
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

std::string SipAccount::attach(const LineSettings& settings, bool& resolving) {
    Impl& a = *impl_;
    resolving = false;
    if (a.stack != nullptr) return "line " + std::to_string(a.index + 1) + " is attached already: detach it first";
    a.finishClosing();  // an un-REGISTER still running holds the address
    text::PeerUri peer;
    if (!settings.peer.empty()) {
        if (std::string why = text::parsePeerUri(settings.peer, 0, peer); !why.empty()) return why;
    }
    text::PeerUri proxy;
    if (!settings.proxy.empty()) {
        if (std::string why = text::parsePeerUri(settings.proxy, 0, proxy, "the proxy"); !why.empty()) return why;
        if (settings.peer.empty()) return "a proxy needs a peer: the proxy only carries what goes to it";
    }
    std::string password;
    if (!settings.passwordFile.empty()) {
        if (peer.user.empty()) return "registering needs a peer with a user, as sip:200@127.0.0.1:5062";
        std::string why;
        password = readSecret(settings.passwordFile, why);
        if (password.empty()) return why;
    }
    text::HostPort listen{"127.0.0.1", static_cast<std::uint16_t>(5070 + 2 * a.index), false, false};
    if (!settings.address.empty()) {
        if (std::string why = text::parseListenAddress(settings.address, kDefaultPort, listen); !why.empty())
            return why;
    }
    ::sa laddr{};
    if (sa_set_str(&laddr, listen.host.c_str(), listen.port) != 0) {
        return "the address '" + listen.host + "' is no IP address";
    }
    // TLS listens one port above UDP and TCP (5071 beside 5070): with a
    // certificate to show, or for calls out over TLS.
    const bool listenTls = !settings.tlsCertificate.empty();
    const bool tlsOut = peer.transport == "tls" || proxy.transport == "tls";
    const bool useTls = listenTls || tlsOut;
    if (useTls && listen.port == 65535) return "TLS listens on the port above the address's: it must be below 65535";
    ::sa tlsAddr = laddr;
    sa_set_port(&tlsAddr, static_cast<std::uint16_t>(listen.port + 1));

    const auto fail = [&a](const std::string& why) {
        a.options = static_cast<::sip_lsnr*>(mem_deref(a.options));
        a.sock = static_cast<::sipsess_sock*>(mem_deref(a.sock));
        if (a.stack != nullptr) sip_close(a.stack, true);
        a.stack = static_cast<::sip*>(mem_deref(a.stack));
        a.tls = static_cast<::tls*>(mem_deref(a.tls));
        a.dns = static_cast<::dnsc*>(mem_deref(a.dns));
        a.credentials = static_cast<Credentials*>(mem_deref(a.credentials));
        return why;
    };
    if (useTls) {
        if (int err = tls_alloc(&a.tls, TLS_METHOD_SSLV23, nullptr, nullptr)) {
            return fail(std::string("TLS cannot start: ") + std::strerror(err));
        }
        SSL_CTX* ctx = tls_openssl_context(a.tls);
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        if (listenTls) {
            std::string cert, key, why;
            if (!readFileOf(settings.tlsCertificate, "the TLS certificate", false, kMaxPemBytes, cert, why) ||
                !readFileOf(settings.tlsKey, "the TLS key", true, kMaxPemBytes, key, why)) {
                std::fill(key.begin(), key.end(), '\0');
                return fail(why);
            }
            const int err = cert.size() > kMaxPemBytes || key.size() > kMaxPemBytes
                                ? EFBIG
                                : tls_set_certificate_pem(a.tls, cert.data(), cert.size(), key.data(), key.size());
            std::fill(key.begin(), key.end(), '\0');
            ERR_clear_error();
            if (err || SSL_CTX_check_private_key(ctx) != 1) {
                ERR_clear_error();
                return fail("the TLS certificate and key must be PEM files of one certificate and its private key");
            }
        }
        if (!settings.tlsCa.empty()) {
            std::string ca, why;
            if (!readFileOf(settings.tlsCa, "the TLS CA file", false, kMaxPemBytes, ca, why)) return fail(why);
            if (ca.size() > kMaxPemBytes || !addCas(ctx, ca)) {
                return fail("the TLS CA file must hold PEM certificates (at most 256 KiB)");
            }
        } else if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
            ERR_clear_error();
            return fail("the system's trusted certificates cannot be read");
        }
        static std::once_flag once;
        std::call_once(once, [] { gHostIndex = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr); });
        a.tlsHost = settings.proxy.empty() ? peer.at : proxy.at;
        SSL_CTX_set_ex_data(ctx, gHostIndex, &a.tlsHost);
        SSL_CTX_set_info_callback(ctx, tlsInfo);
    }
    // Names are looked up by libre's own client, on this thread, never blocking.
    const bool names = peer.at.name || proxy.at.name;
    if (names) {
        std::array<::sa, 8> servers{};
        std::uint32_t count = servers.size();
        char domain[64] = {};
        if (dns_srv_get(domain, sizeof domain, servers.data(), &count) != 0 || count == 0) {
            return fail("no name server is known (/etc/resolv.conf) to look up the peer's name");
        }
        if (int err = dnsc_alloc(&a.dns, nullptr, servers.data(), count)) {
            return fail(std::string("names cannot be looked up: ") + std::strerror(err));
        }
    }
    // RFC 3261 18: TCP beside UDP, on the same address.
    int err = sip_alloc(&a.stack, a.dns, 32, 32, 32, "box", sipExit, nullptr);
    if (!err) err = sip_transp_add(a.stack, SIP_TRANSP_UDP, &laddr);
    if (!err) err = sip_transp_add(a.stack, SIP_TRANSP_TCP, &laddr);
    if (!err && useTls) {
        err = sip_transp_add(a.stack, SIP_TRANSP_TLS, &tlsAddr, a.tls);
        if (err) return fail("cannot listen on TLS at " + addressText(tlsAddr) + ": " + std::strerror(err));
    }
    if (!err) err = sipsess_listen(&a.sock, a.stack, 32, connectHandler, &a);
    if (!err) err = sip_listen(&a.options, a.stack, true, requestHandler, &a);
    if (err) return fail("cannot listen on " + text::hostPortText(listen) + ": " + std::strerror(err));
    if (!password.empty()) {
        a.credentials = static_cast<Credentials*>(mem_zalloc(sizeof(Credentials), credentialsDestructor));
        if (a.credentials == nullptr) return fail("out of memory");
        new (a.credentials) Credentials{settings.authUser.empty() ? peer.user : settings.authUser, password};
        std::fill(password.begin(), password.end(), '\0');
    }
    a.bound = laddr;
    a.hasPeer = !settings.peer.empty();
    a.peer = peer;
    a.hasProxy = !settings.proxy.empty();
    a.proxy = proxy;
    a.route.clear();
    if (a.hasProxy) {
        a.route = "sip:" + text::hostText(proxy.at) + (proxy.portGiven ? ":" + std::to_string(proxy.at.port) : "") +
                  (proxy.transport.empty() ? "" : ";transport=" + proxy.transport);
        ::pl r{};
        pl_set_str(&r, a.route.c_str());
        (void)uri_decode(&a.routeUri, &r);
    }
    a.peerAddrs.clear();
    SipCall::Network& network = *this;
    a.call = std::make_unique<SipCall>(a.port, network, settings.callerId, settings.cadence);
    a.unpluggedByPeer = false;
    a.srtp = settings.srtp;
    {
        std::lock_guard lock(a.shown);
        a.attached = true;
        a.seen = LineView{};
        a.seen.address = addressText(laddr);
        a.seen.callsGoTo = a.hasPeer ? text::hostPortText(peer.at) : std::string();
        a.seen.registered = a.credentials == nullptr ? -1 : 0;
        a.seen.callerId = settings.callerId;
        a.seen.cadence = settings.cadence;
        a.seen.transport = a.transportWord();
        a.seen.addressOfRecord = a.credentials == nullptr ? std::string() : a.addressOfRecord();
    }
    // The addresses calls are taken from: the peer's and the proxy's.
    a.lookupsLeft = 0;
    for (const text::HostPort* h : {&peer.at, &proxy.at}) {
        if (h->host.empty()) continue;
        if (!h->name) {
            ::sa ip{};
            if (sa_set_str(&ip, h->host.c_str(), 0) == 0) a.peerAddrs.push_back(ip);
            continue;
        }
        for (const std::uint16_t type : {DNS_TYPE_A, DNS_TYPE_AAAA}) {
            ::dns_query** slot = &a.lookups[static_cast<std::size_t>(a.lookupsLeft)];
            if (dnsc_query(slot, a.dns, h->host.c_str(), type, DNS_CLASS_IN, true, lookupHandler, &a) == 0) {
                ++a.lookupsLeft;
            }
        }
    }
    if (a.lookupsLeft > 0) {
        resolving = true;
        std::lock_guard lock(a.shown);
        a.seen.peerProblem = "looking up the peer's name";
    }
    a.events.clear();
    (void)a.port.takeHandsetEvents(a.events);  // what happened before is no concern of the call's
    tmr_start(&a.watch, kWatchMs, watchHandler, &a);
    if (a.credentials != nullptr) {
        a.startRegistration();
    } else if (a.hasPeer) {
        tmr_start(&a.probe, 0, probeHandler, &a);
    }
    qzlog(QZLOG_DEBUG, "line %d takes SIP calls on %s (UDP and TCP%s).", a.index + 1, addressText(laddr).c_str(),
          listenTls ? (", TLS on " + addressText(tlsAddr)).c_str() : "");
    return {};
}

void SipAccount::detach() {
    Impl& a = *impl_;
    if (a.stack == nullptr) return;
    tmr_cancel(&a.watch);
    tmr_cancel(&a.probe);
    tmr_cancel(&a.probeWait);
    tmr_cancel(&a.reRegister);
    for (auto& q : a.lookups) q = static_cast<::dns_query*>(mem_deref(q));
    a.lookupsLeft = 0;
    a.probeRequest = static_cast<struct ::sip_request*>(mem_deref(a.probeRequest));
    // A registration that holds sends its un-REGISTER (answering a challenge
    // with the credentials it holds) on the loop's own time; the stack stays
    // for it, up to kUnregisterMs.
    const bool unregistering = a.reg != nullptr && sipreg_registered(a.reg);
    a.reg = static_cast<::sipreg*>(mem_deref(a.reg));
    a.credentials = static_cast<Credentials*>(mem_deref(a.credentials));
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
    if (unregistering) {
        a.closing = a.stack;
        a.stack = nullptr;
        tmr_start(&a.closeTimer, kUnregisterMs, closeTimerHandler, &a);
    } else {
        sip_close(a.stack, true);
        a.stack = static_cast<::sip*>(mem_deref(a.stack));
    }
    a.stack = nullptr;
    // libre's TLS and name contexts are counted: what still sends keeps its own.
    a.tls = static_cast<::tls*>(mem_deref(a.tls));
    a.dns = static_cast<::dnsc*>(mem_deref(a.dns));
    std::lock_guard lock(a.shown);
    a.attached = false;
    a.seen = LineView{};
}

void SipAccount::finish() { impl_->finishClosing(); }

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
    const std::string to = "sip:" + number + "@" + a.peerTarget();
    const std::string from = a.ownUri();
    if (!a.peerAddrs.empty()) m->signalledFrom(a.peerAddrs.front());
    a.media = std::move(m);
    if (!err) {
        const char* routev[1] = {a.route.c_str()};
        const std::string contactUser = a.peer.user.empty() ? "box" : a.peer.user;
        err = sipsess_connect(&a.sess, a.sock, to.c_str(), nullptr, from.c_str(), contactUser.c_str(),
                              a.route.empty() ? nullptr : routev, a.route.empty() ? 0 : 1, "application/sdp", offer,
                              a.credentials == nullptr ? nullptr : authHandler, a.credentials, a.credentials != nullptr,
                              offerHandler, answerHandler, progressHandler, outEstablishedHandler, infoHandler, nullptr,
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

std::unique_ptr<SampleSource> SipAccount::farEndAudio() { return impl_->media ? impl_->media->farEndAudio() : nullptr; }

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
