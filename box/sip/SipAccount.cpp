// SPDX-License-Identifier: Apache-2.0
#include "SipAccount.h"

#include "LibreText.h"
#include "Log.h"
#include "SipFiles.h"
#include "SipRegistration.h"
#include "SipSession.h"
#include "SipText.h"
#include "SipTransports.h"

#include <re.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <vector>

namespace qzbox::sip {
namespace {

// The peer is asked (OPTIONS) every 15 s, every 2 s while it does not
// answer; without an answer in 4 s the line reads as unplugged.
constexpr int kProbeMs = 15000;
constexpr int kProbeLostMs = 2000;
constexpr int kProbeWaitMs = 4000;
constexpr int kWatchMs = 100;  // how often the handset is looked at outside a live call
// Handed to parseListenAddress() for a configured address. A line with none configured listens on
// 5070 + 2 * index instead.
constexpr int kDefaultPort = 5060;
// Ends in CRLF because requestHandler() prints it as a whole header line, straight before
// Content-Length.
constexpr const char* kAccept = "Accept: application/sdp, application/dtmf-relay, application/dtmf\r\n";

}  // namespace

// What one line keeps while attached. attach() fills it; after that libre drives it through timers
// and callbacks that get its address as their arg, so it must stay where it is, and whatever is
// pending has to be cancelled before it goes. Results of OPTIONS and of REGISTER meet in
// peerAnswered(), which plugs and unplugs the port. The network state belongs to the loop thread
// and has no lock; attached and seen are the copy that view() reads under shown.
struct SipAccount::Impl final : private SipRegistration::Owner {
    LinePort& port;
    int index;
    // On the loop thread only.
    SipTransports net;
    SipRegistration registration;
    // Gets the addresses of bound and peerAddrs at attach, so it has to go before they do.
    std::unique_ptr<SipSession> session;  // while attached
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
    // Four slots: an A and an AAAA query each for the peer and the proxy.
    std::array<::dns_query*, 4> lookups{};  // libre clears each when it ends
    int lookupsLeft = 0;
    // Set while an OPTIONS is under way; probePeer() sends no second one until it is null again.
    struct ::sip_request* probeRequest = nullptr;
    // True only when peerAnswered() itself unplugged the port, so that a line unplugged for some
    // other reason is not plugged in when the peer comes back.
    bool unpluggedByPeer = false;
    ::tmr watch{};
    ::tmr probe{};
    ::tmr probeWait{};
    // For view(), under shown.
    mutable std::mutex shown;  // a leaf: nothing is taken while it is held
    bool attached = false;
    LineView seen;

    Impl(LinePort& p, int i) : port(p), index(i), registration(*this, i) {
        tmr_init(&watch);
        tmr_init(&probe);
        tmr_init(&probeWait);
    }

    // The peer's host as calls and registrations name it: "HOST[:PORT]"
    // (the port only when given) and its transport parameter.
    std::string peerTarget() const {
        // For example HOST:5080;transport=tcp. It carries no "sip:" and no user; probePeer() and
        // the registrar's URI put the scheme in front.
        return text::hostText(peer.at) + (peer.portGiven ? ":" + std::to_string(peer.at.port) : "") +
               (peer.transport.empty() ? "" : ";transport=" + peer.transport);
    }
    // The address of record: the line's user at the peer's host.
    std::string addressOfRecord() const {
        return peer.user.empty() ? std::string() : "sip:" + peer.user + "@" + text::hostText(peer.at);
    }
    // The line's own address in what it sends the peer: its address of record.
    std::string ownUri() const {
        // Without a user in the peer's URI, the line with index 0 goes by "line1" at the address
        // it is bound to.
        const std::string aor = addressOfRecord();
        return aor.empty() ? "sip:line" + std::to_string(index + 1) + "@" + addressText(bound) : aor;
    }
    // How requests out go: the first hop's transport.
    std::string transportWord() const {
        // The proxy is the first hop when there is one. If its URI names no transport, the peer's
        // is used, and UDP if that names none either.
        if (hasProxy && !proxy.transport.empty()) return proxy.transport;
        return peer.transport.empty() ? "udp" : peer.transport;
    }

    // Ports are not compared, so the peer may send from any of them. With a peer named but its
    // lookup still running, peerAddrs may be empty, and then every source is turned away, this
    // machine included.
    bool allowed(const ::sa& src) const {
        if (!hasPeer) return sa_is_loopback(&src);
        return std::any_of(peerAddrs.begin(), peerAddrs.end(),
                           [&](const ::sa& p) { return sa_cmp(&src, &p, SA_ADDR); });
    }

    void lookedUp(int err, ::list* answers);
    void probePeer();
    // reprobe: ask again by OPTIONS (not while registering: each REGISTER
    // answers the question).
    void peerAnswered(bool answers, const std::string& why, bool reprobe = true);
    void registrationFailed(const std::string& why) override;
    void registrationAnswered(bool ok, const std::string& why) override;
};

namespace {

using Impl = SipAccount::Impl;

void watchHandler(void* arg) {
    auto* a = static_cast<Impl*>(arg);
    // libre's timers fire once, so the handler starts its own again each time until detach()
    // cancels it.
    tmr_start(&a->watch, kWatchMs, watchHandler, a);
    if (a->session) a->session->pollHandset();
}

// A call in: only from the peer named at attach, or else from a caller on
// this machine.
void connectHandler(const ::sip_msg* msg, void* arg) {
    auto* a = static_cast<Impl*>(arg);
    if (!a->allowed(msg->src)) {
        (void)sip_treply(nullptr, a->net.stack(), msg, 403, "Forbidden");
        return;
    }
    // The stack is opened before the session is made and closed after it is gone, hence the test.
    if (a->session) a->session->incoming(msg);
}

// OPTIONS: what the line takes, for a PBX's keepalive.
bool requestHandler(const ::sip_msg* msg, void* arg) {
    auto* a = static_cast<Impl*>(arg);
    // False leaves the request unhandled, for the stack to offer elsewhere or answer itself. Once
    // an OPTIONS has been replied to, even with 403, true must be returned or it could be answered
    // twice.
    if (pl_strcmp(&msg->met, "OPTIONS") != 0) return false;
    if (!a->allowed(msg->src)) {
        (void)sip_treply(nullptr, a->net.stack(), msg, 403, "Forbidden");
        return true;
    }
    (void)sip_treplyf(nullptr, nullptr, a->net.stack(), msg, false, 200, "OK", "%s%sContent-Length: 0\r\n\r\n",
                      SipSession::kAllow, kAccept);
    return true;
}

void probeHandler(void* arg) { static_cast<Impl*>(arg)->probePeer(); }

void probeResponseHandler(int err, const ::sip_msg* msg, void* arg) {
    auto* a = static_cast<Impl*>(arg);
    a->probeRequest = nullptr;  // the stack frees it after this
    // Left running, the timer would report the peer lost just after it has answered. A 404 or 501
    // counts as an answer too, as the status is not looked at.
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
    // mem_deref() returns null, so giving up the request also empties the slot and lets the next
    // probePeer() send.
    a->probeRequest = static_cast<struct ::sip_request*>(mem_deref(a->probeRequest));
    a->peerAnswered(false, "the peer does not answer");
}

void lookupHandler(int err, const ::dnshdr*, ::list* answers, ::list*, ::list*, void* arg) {
    static_cast<Impl*>(arg)->lookedUp(err, answers);
}

}  // namespace

// Sends one OPTIONS to the peer, by way of the proxy if there is one. The outcome reaches
// peerAnswered() by one of three ways: probeResponseHandler(), probeTimeoutHandler(), or directly
// from here when sending fails. Each of them sets the timer for the next probe, which keeps the
// cycle going.
void Impl::probePeer() {
    if (probeRequest != nullptr) return;
    const std::string uri = "sip:" + peerTarget();
    const std::string from = ownUri();
    const std::string routeLine = route.empty() ? std::string() : "Route: <" + route + ";lr>\r\n";
    const int err = sip_requestf(&probeRequest, net.stack(), true, "OPTIONS", uri.c_str(),
                                 route.empty() ? nullptr : &routeUri, nullptr, nullptr, probeResponseHandler, this,
                                 "To: <%s>\r\nFrom: <%s>;tag=%x\r\nCall-ID: %x@box\r\nCSeq: 1 OPTIONS\r\n"
                                 "%sMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n",
                                 uri.c_str(), from.c_str(), rand_u32(), rand_u32(), routeLine.c_str());
    if (err != 0) {
        probeRequest = nullptr;
        peerAnswered(false, std::string("the peer cannot be reached: ") + std::strerror(err));
        return;
    }
    // SIP's own limit for an unanswered request is 32 s by default, much too long to leave a dead
    // line looking alive.
    tmr_start(&probeWait, kProbeWaitMs, probeTimeoutHandler, this);
}

// Takes each result of a probe or a REGISTER, but acts on the port only when the answer differs
// from the last one. The problem's text is renewed every time, so view() shows the latest reason
// even while the peer stays lost.
void Impl::peerAnswered(bool answers, const std::string& why, bool reprobe) {
    if (reprobe) tmr_start(&probe, answers ? kProbeMs : kProbeLostMs, probeHandler, this);
    int was = 0;
    {
        // The lock ends with this block, before the port is called: shown is a leaf, and nothing
        // may be taken under it.
        std::lock_guard lock(shown);
        was = seen.peerAnswers;
        seen.peerAnswers = answers ? 1 : 0;
        seen.peerProblem = answers ? std::string() : why;
    }
    if (was == (answers ? 1 : 0)) return;
    if (!answers) {
        // As an adapter whose network is down: the line goes dead.
        port.note("sip-peer-lost " + why);
        // A port that is unplugged already is left alone and not marked, so the peer's return will
        // not plug it in.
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

// Records the reason only. The port and the peer's state stay as they are, unlike in
// registrationAnswered().
void Impl::registrationFailed(const std::string& why) {
    std::lock_guard lock(shown);
    seen.registerProblem = why;
}

void Impl::registrationAnswered(bool ok, const std::string& why) {
    {
        std::lock_guard lock(shown);
        seen.registered = ok ? 1 : 0;
        seen.registerProblem = ok ? std::string() : why;
    }
    // Called after the lock is released, since peerAnswered() takes shown itself and a std::mutex
    // cannot be locked twice by one thread. No OPTIONS timer is started: attach() starts either
    // registering or probing, not both.
    peerAnswered(ok, why, false);
}

// Runs once for each query that ends. A failed query adds no address but still counts down, so the
// verdict below waits for the last one. A single address from any of the queries, or one given as
// a number, is enough to avoid the complaint.
void Impl::lookedUp(int err, ::list* answers) {
    if (err == 0 && answers != nullptr) {
        for (::le* e = list_head(answers); e != nullptr; e = e->next) {
            // An answer may hold other records, such as a CNAME on the way to the address; they
            // are passed over. Port 0 will do, as allowed() compares addresses only.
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
        // Only the text attach() put there is removed. A probe may have ended before the lookups
        // and left a problem of its own, which has to stay.
        seen.peerProblem.clear();
    }
}

SipAccount::SipAccount(LinePort& port, int index) : impl_(std::make_unique<Impl>(port, index)) {}

// Timers and queries still pending would otherwise call back with a pointer to a freed Impl.
SipAccount::~SipAccount() { detach(); }

// Looks at the stack, which belongs to the loop thread; view() is the way to ask under a lock.
bool SipAccount::attached() const { return impl_->net.stack() != nullptr; }

bool SipAccount::view(LineView& out) const {
    std::lock_guard lock(impl_->shown);
    if (!impl_->attached) return false;
    out = impl_->seen;
    return true;
}

// Checks the settings and opens the network before it touches the line's other state. Each failure
// returns its reason with the line still detached; once bound is set below, nothing returns early.
// An empty string means attached, and resolving then tells whether names are still being looked
// up.
std::string SipAccount::attach(const LineSettings& settings, bool& resolving) {
    Impl& a = *impl_;
    resolving = false;
    if (a.net.stack() != nullptr) {
        return "line " + std::to_string(a.index + 1) + " is attached already: detach it first";
    }
    a.registration.finish();  // an un-REGISTER still running holds the address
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
        // The user is half of the address of record, which is what a REGISTER binds.
        if (peer.user.empty()) return "registering needs a peer with a user, as sip:200@127.0.0.1:5062";
        std::string why;
        password = readPasswordFile(settings.passwordFile, why);
        if (password.empty()) return why;
    }
    // Index 0 gets port 5070 and index 1 gets 5072, on loopback only unless an address is
    // configured.
    text::HostPort listen{"127.0.0.1", static_cast<std::uint16_t>(5070 + 2 * a.index), false, false};
    if (!settings.address.empty()) {
        if (std::string why = text::parseListenAddress(settings.address, kDefaultPort, listen); !why.empty())
            return why;
    }
    ::sa laddr{};
    if (sa_set_str(&laddr, listen.host.c_str(), listen.port) != 0) {
        return "the address '" + listen.host + "' is no IP address";
    }
    SipTransports::Setup setup;
    setup.listen = listen;
    setup.certificate = settings.tlsCertificate;
    setup.key = settings.tlsKey;
    setup.cas = settings.tlsCa;
    setup.tlsOut = peer.transport == "tls" || proxy.transport == "tls";
    // TLS is spoken with the first hop, so with a proxy it is the proxy's host that counts and not
    // the peer's.
    setup.tlsHost = settings.proxy.empty() ? peer.at : proxy.at;
    setup.names = peer.at.name || proxy.at.name;
    if (std::string why = a.net.open(setup, laddr, connectHandler, requestHandler, &a); !why.empty()) {
        std::fill(password.begin(), password.end(), '\0');
        return why;
    }
    // The network is open by now, so a failure must close it again, or attached() would go on
    // saying yes.
    if (!password.empty() &&
        !a.registration.setCredentials(settings.authUser.empty() ? peer.user : settings.authUser, password)) {
        (void)a.net.close(false);
        return "out of memory";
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
    SipSession::Setup calls;
    calls.stack = a.net.stack();
    calls.sessions = a.net.sessions();
    calls.bound = &a.bound;
    calls.srtp = settings.srtp;
    calls.callerId = settings.callerId;
    calls.cadence = settings.cadence;
    calls.hasPeer = a.hasPeer;
    calls.peerTarget = a.peerTarget();
    calls.ownUri = a.ownUri();
    calls.contactUser = peer.user.empty() ? "box" : peer.user;
    calls.route = a.route;
    calls.credentials = a.registration.credentials();
    // Given by pointer because the list is still empty here: addresses are added below and later
    // by lookedUp(), and the session is to see those too.
    calls.peerAddrs = &a.peerAddrs;
    // The callback takes shown, so the session must not be called in a way that reports while
    // shown is held.
    a.session = std::make_unique<SipSession>(a.port, a.index, std::move(calls),
                                             [&a](const std::string& call, const std::string& peer, bool srtp) {
                                                 std::lock_guard lock(a.shown);
                                                 a.seen.call = call;
                                                 a.seen.peer = peer;
                                                 a.seen.srtp = srtp;
                                             });
    a.unpluggedByPeer = false;
    const bool registering = a.registration.hasCredentials();
    {
        std::lock_guard lock(a.shown);
        a.attached = true;
        a.seen = LineView{};
        a.seen.address = addressText(laddr);
        a.seen.callsGoTo = a.hasPeer ? text::hostPortText(peer.at) : std::string();
        // 0 stands for registering without an answer yet, -1 for a line that does not register.
        a.seen.registered = registering ? 0 : -1;
        a.seen.callerId = settings.callerId;
        a.seen.cadence = settings.cadence;
        a.seen.transport = a.transportWord();
        a.seen.addressOfRecord = registering ? a.addressOfRecord() : std::string();
    }
    // The addresses calls are taken from: the peer's and the proxy's.
    a.lookupsLeft = 0;
    for (const text::HostPort* h : {&peer.at, &proxy.at}) {
        // A peer or proxy that is not configured has an empty host.
        if (h->host.empty()) continue;
        if (!h->name) {
            ::sa ip{};
            if (sa_set_str(&ip, h->host.c_str(), 0) == 0) a.peerAddrs.push_back(ip);
            continue;
        }
        for (const std::uint16_t type : {DNS_TYPE_A, DNS_TYPE_AAAA}) {
            ::dns_query** slot = &a.lookups[static_cast<std::size_t>(a.lookupsLeft)];
            // lookupsLeft is the next free slot here and the countdown in lookedUp() later. That
            // works because no answer is handled until control is back in the loop. A query that
            // cannot be started is not counted, and its slot goes to the next one.
            if (dnsc_query(slot, a.net.names(), h->host.c_str(), type, DNS_CLASS_IN, true, lookupHandler, &a) == 0) {
                ++a.lookupsLeft;
            }
        }
    }
    if (a.lookupsLeft > 0) {
        resolving = true;
        std::lock_guard lock(a.shown);
        // lookedUp() knows this text by its first words, "looking up", so the two must be changed
        // together.
        a.seen.peerProblem = "looking up the peer's name";
    }
    a.session->forgetHandset();
    tmr_start(&a.watch, kWatchMs, watchHandler, &a);
    if (registering) {
        a.registration.start(a.net.stack(), {"sip:" + a.peerTarget(), a.addressOfRecord(), peer.user, a.route});
    } else if (a.hasPeer) {
        // With a delay of 0 the first probe runs from the loop, after attach() has returned.
        tmr_start(&a.probe, 0, probeHandler, &a);
    }
    const std::string& tls = a.net.tlsListener();
    qzlog(QZLOG_DEBUG, "line %d takes SIP calls on %s (UDP and TCP%s).", a.index + 1, addressText(laddr).c_str(),
          tls.empty() ? "" : (", TLS on " + tls).c_str());
    return {};
}

// Takes things down in order: timers and queries first, so that nothing calls back meanwhile, then
// the session while it still has a stack to hang up through, and the network last. Does nothing
// when not attached, so the destructor may follow an earlier detach().
void SipAccount::detach() {
    Impl& a = *impl_;
    if (a.net.stack() == nullptr) return;
    tmr_cancel(&a.watch);
    tmr_cancel(&a.probe);
    tmr_cancel(&a.probeWait);
    // Slots whose query has ended are null, which mem_deref() accepts.
    for (auto& q : a.lookups) q = static_cast<::dns_query*>(mem_deref(q));
    a.lookupsLeft = 0;
    a.probeRequest = static_cast<struct ::sip_request*>(mem_deref(a.probeRequest));
    // A registration that holds sends its un-REGISTER on the loop's own
    // time; the stack stays for it a while.
    const bool unregistering = a.registration.stop();
    // Gives the line back as it was found: a port unplugged over a lost peer would otherwise stay
    // dead with nobody left to plug it in.
    if (a.unpluggedByPeer) a.port.setPlugged(true);
    a.unpluggedByPeer = false;
    a.session.reset();  // hangs up
    // A stack returned here lives on for the un-REGISTER, in the registration's hands; finish() or
    // the next attach() ends that.
    if (::sip* kept = a.net.close(unregistering)) a.registration.keepStack(kept);
    // Locked only now because ending the session may report a change, and its callback takes
    // shown.
    std::lock_guard lock(a.shown);
    a.attached = false;
    a.seen = LineView{};
}

void SipAccount::finish() { impl_->registration.finish(); }

}  // namespace qzbox::sip
