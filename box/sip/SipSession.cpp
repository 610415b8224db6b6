// SPDX-License-Identifier: Apache-2.0
#include "SipSession.h"

#include "LibreText.h"
#include "Log.h"
#include "SipMedia.h"
#include "SipRegistration.h"
#include "SipText.h"

#include <re.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace qzbox::sip {
namespace {

// Joins one line's call state machine (SipCall) to libre: libre's session callbacks and timers
// become calls on SipCall, which asks back through the Network methods for sessions, media and
// timers. They all work on one State, whose address is the argument given to libre, so the timers
// and the session must be gone before it is. Media is opened and stored ahead of the session,
// because the offer and answer handlers look for it there, and freeSession() ends both. Handset
// events come in by polling, from outside and, during a call, from the media's frames. publish()
// then reports what became of the call.
bool collectValue(const ::sip_hdr* hdr, const ::sip_msg*, void* arg) {
    static_cast<std::vector<std::string_view>*>(arg)->emplace_back(hdr->val.p, hdr->val.l);
    // False keeps libre walking the headers; true would stop at the first, and a repeated header
    // would lose its later values.
    return false;
}

// The views point into msg's own buffer, so they must not be kept longer than msg.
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

// The option tags of the request's Require headers: the line supports none.
bool unsupportedHandler(const ::sip_hdr* hdr, const ::sip_msg*, void* arg) {
    auto* tags = static_cast<std::string*>(arg);
    *tags += (tags->empty() ? "" : ", ") + plText(hdr->val);
    // False again, so that the 420 names every tag: Require values 100rel and timer become
    // "100rel, timer".
    return false;
}

}  // namespace

struct SipSession::State {
    LinePort& port;
    int index;
    // The constructor takes a reference on setup.credentials and the destructor gives it back.
    Setup setup;
    Shown shown;
    // Made after the State, since it needs the finished Network; set for the rest of the State's
    // life.
    std::unique_ptr<SipCall> call;
    ::sipsess* sess = nullptr;
    // Null outside a call, so each user tests it first.
    std::unique_ptr<SipMedia> media;
    ::tmr dialPause{};
    ::tmr ringLimit{};
    ::tmr ringback{};
    // Only its parity is used, so it is neither reset between calls nor harmed by wrapping.
    unsigned frames = 0;
    std::vector<LinePort::HandsetEvent> events;

    State(LinePort& p, int i, Setup s, Shown f) : port(p), index(i), setup(std::move(s)), shown(std::move(f)) {
        // A timer must be initialised before it is started or cancelled, and the destructor
        // cancels all three whether or not they ever ran.
        tmr_init(&dialPause);
        tmr_init(&ringLimit);
        tmr_init(&ringback);
    }

    void publish() {
        std::string word = "idle";
        switch (call->state()) {
        case SipCall::State::Ringing: word = "ringing"; break;
        case SipCall::State::Calling:
        case SipCall::State::EarlyMedia: word = "calling"; break;
        case SipCall::State::Answered: word = "answered"; break;
        // Dialling and FarEndGone have no word of their own and show as "idle".
        default: break;
        }
        // Encryption is reported only once answered: a ringing or early media call shows false
        // even when its media is encrypted.
        shown(word, call->peer(), word == "answered" && media && media->encrypted());
    }

    void freeSession() {
        port.sendToFarEnd(nullptr);  // before the sink it points at goes
        // mem_deref() takes null and returns null, so freeing twice does no harm. The session goes
        // before the media that its handlers use.
        sess = static_cast<::sipsess*>(mem_deref(sess));
        media.reset();
    }

    void pollHandset();

    ::tmr* timerOf(SipCall::Timer t) {
        switch (t) {
        case SipCall::Timer::DialPause: return &dialPause;
        case SipCall::Timer::RingLimit: return &ringLimit;
        case SipCall::Timer::Ringback: return &ringback;
        }
        // Reached only by a value outside the enum; it gives every path a result.
        return &dialPause;
    }
};

namespace {

using State = SipSession::State;

// libre hands back only the argument pointer, so the template parameter carries which timer ran
// out.
template <SipCall::Timer T>
void callTimerHandler(void* arg) {
    auto* a = static_cast<State*>(arg);
    a->call->timer(T);
    a->publish();
}

int offerHandler(::mbuf** descp, const ::sip_msg* msg, void* arg) {
    auto* a = static_cast<State*>(arg);
    if (!a->media) return EINVAL;
    // A re-INVITE: a new address, port or direction applies at once; one
    // without a session (a refresh) gets the current session as an offer,
    // answered in its ACK.
    if (mbuf_get_left(msg->mb) > 0) {
        // The offer is taken before encoding, since the answer has to describe what was just
        // agreed; an error goes back to libre in place of an answer.
        if (int err = a->media->takeOffer(msg->mb)) return err;
        return a->media->encode(descp, false);
    }
    return a->media->encode(descp, true);
}

// The answer to an offer of ours: in the ACK (a call in that came without
// one, or a refresh), or in the 2xx to our INVITE.
int answerHandler(const ::sip_msg* msg, void* arg) {
    auto* a = static_cast<State*>(arg);
    if (!a->media) return EINVAL;
    return a->media->takeAnswer(msg->mb);
}

// Nothing is left to do for a call in: answer() turned the sound on when it sent the 200.
void establishedHandler(const ::sip_msg*, void*) {}

void outEstablishedHandler(const ::sip_msg*, void* arg) {
    auto* a = static_cast<State*>(arg);
    // After early media the sound is on already; this covers a call that was answered without any.
    if (a->media) a->media->hear(true);
    a->call->answeredFarEnd();
    a->publish();
}

void progressHandler(const ::sip_msg* msg, void* arg) {
    auto* a = static_cast<State*>(arg);
    // A provisional answer with a session: early media, heard at once.
    if (a->media && mbuf_get_left(msg->mb) > 0 && msg_ctype_cmp(&msg->ctyp, "application", "sdp") &&
        a->media->takeAnswer(msg->mb) == 0) {
        a->media->hear(true);
        a->call->earlyMedia();
    } else if (msg->scode == 180 || msg->scode == 183) {
        // A 180 or 183 with no body, one that is not SDP, or an answer the media refuses counts as
        // plain ringing. Other codes without early media, such as 182, leave the call as it is.
        a->call->ringingFarEnd();
    }
    a->publish();
}

void closeHandler(int err, const ::sip_msg* msg, void* arg) {
    auto* a = static_cast<State*>(arg);
    // A final answer of 300 or more refuses our INVITE, and its code goes to the call. Anything
    // else, with or without a message, counts as the far end hanging up.
    if (msg != nullptr && msg->scode >= 300) {
        a->call->refused(msg->scode);
    } else {
        // libre reports the far end's BYE or CANCEL as ECONNRESET, an ordinary end that needs no
        // log line.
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
    auto* a = static_cast<State*>(arg);
    // The two halves of the type are joined again, as infoKind() takes a whole content type such
    // as "application/dtmf-relay".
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
    // The 200 says that the key was understood; it goes out even when no media is there to play
    // it.
    if (a->media) a->media->playKey(key->key, key->ms);
}

}  // namespace

void State::pollHandset() {
    // Events of the last look must not be replayed.
    events.clear();
    // Fills events in the order they are handled below, and tells whether the handset is lifted
    // now.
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

SipSession::SipSession(LinePort& port, int index, Setup setup, Shown shown)
    : s_(std::make_unique<State>(port, index, std::move(setup), std::move(shown))) {
    // Network is a private base, so only a member can make this conversion. The call keeps working
    // through this object, which owns it.
    SipCall::Network& network = *this;
    s_->call = std::make_unique<SipCall>(port, network, s_->setup.callerId, s_->setup.cadence);
    // Counted: a registration that ends first leaves them to the calls.
    if (s_->setup.credentials != nullptr) mem_ref(s_->setup.credentials);
}

SipSession::~SipSession() {
    // Detached first, while the session, media and timers it may still reach for exist.
    s_->call->detach();
    s_->freeSession();
    // The timers carry the State's address, so none may stay pending when it is freed.
    tmr_cancel(&s_->dialPause);
    tmr_cancel(&s_->ringLimit);
    tmr_cancel(&s_->ringback);
    mem_deref(s_->setup.credentials);
}

void SipSession::pollHandset() { s_->pollHandset(); }

// Taking the events is what discards them. A handset still lifted is not forgotten: the next
// pollHandset() sees it off hook with no events and moves an idle call.
void SipSession::forgetHandset() {
    s_->events.clear();
    (void)s_->port.takeHandsetEvents(s_->events);
}

// Checks run from the cheapest to the costliest, and each refusal sends its own final answer and
// returns before a session exists. Only sipsess_accept() sends the 180; the 200 waits for
// answer().
void SipSession::incoming(const ::sip_msg* msg) {
    State& a = *s_;
    ::sip* stack = a.setup.stack;
    const std::string from = addressText(msg->src);
    std::string tags;
    (void)sip_msg_hdr_apply(msg, true, SIP_HDR_REQUIRE, unsupportedHandler, &tags);
    if (!tags.empty()) {
        (void)sip_treplyf(nullptr, nullptr, stack, msg, false, 420, "Bad Extension",
                          "Unsupported: %s\r\nContent-Length: 0\r\n\r\n", tags.c_str());
        return;
    }
    // Either alone makes the line busy: a session not yet freed, or a user already dialling
    // without one.
    if (a.sess != nullptr || a.call->state() != SipCall::State::Idle) {
        (void)sip_treply(nullptr, stack, msg, 486, "Busy Here");
        return;
    }
    std::string why;
    auto m = SipMedia::open(*a.setup.bound, a.setup.srtp, why);
    if (!m) {
        qzlog(QZLOG_WARN, "line %d cannot take a SIP call: %s.", a.index + 1, why.c_str());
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
    // Kept local until the offer has passed, so a refusal above frees it by returning. It must be
    // in place before the session, whose handlers read it.
    a.media = std::move(m);
    if (!a.call->invite(callerOf(msg), from)) {
        // The call did not take the INVITE, so the media opened for it is undone.
        a.media.reset();
        (void)sip_treply(nullptr, stack, msg, 486, "Busy Here");
        a.publish();
        return;
    }
    const int err = sipsess_accept(&a.sess, a.setup.sessions, msg, 180, "Ringing", "box", "application/sdp", nullptr,
                                   nullptr, nullptr, false, offerHandler, answerHandler, establishedHandler,
                                   infoHandler, nullptr, closeHandler, &a, "%s", kAllow);
    if (err) {
        a.sess = nullptr;
        a.call->farEndHungUp();  // the ring stops
    }
    a.publish();
}

// --- SipCall::Network ---

bool SipSession::answer() {
    State& a = *s_;
    // Without a session there is no one to answer; false tells the call so.
    if (a.sess == nullptr || !a.media) return false;
    ::mbuf* desc = nullptr;
    // No offer came: ours goes in the 200, its answer in the ACK.
    int err = a.media->encode(&desc, !a.media->negotiated());
    if (!err) err = sipsess_answer(a.sess, 200, "OK", desc, "%s", kAllow);
    // desc is still null when encoding failed, which mem_deref() accepts, so one release serves
    // both outcomes.
    mem_deref(desc);
    if (err) {
        qzlog(QZLOG_WARN, "line %d could not answer its SIP call: %s.", a.index + 1, std::strerror(err));
        return false;
    }
    // Only after the 200 has gone out is the caller heard.
    a.media->hear(true);
    return true;
}

void SipSession::reject(int code, const char* reason) {
    State& a = *s_;
    // Sends the refusal only; the session pointer stays set until freeSession().
    if (a.sess != nullptr) (void)sipsess_reject(a.sess, static_cast<std::uint16_t>(code), reason, nullptr);
}

// Gives back the URI called, or the reason when no call went out: number 201 with peerTarget
// "pbx:5060" calls "sip:201@pbx:5060".
std::string SipSession::dial(const std::string& number) {
    State& a = *s_;
    const Setup& up = a.setup;
    const auto refuse = [&](const std::string& why) {
        qzlog(QZLOG_WARN, "line %d cannot call %s: %s.", a.index + 1, number.c_str(), why.c_str());
        return why;
    };
    if (!up.hasPeer) return refuse("no peer is set (qzline attach LINE sip:USER@ADDRESS:PORT)");
    std::string why;
    auto m = SipMedia::open(*up.bound, up.srtp, why);
    if (!m) return refuse(why);
    ::mbuf* offer = nullptr;
    int err = m->encode(&offer, true);
    const std::string to = "sip:" + number + "@" + up.peerTarget;
    // Whoever sets hasPeer must set peerAddrs too, as it is read here without a null test.
    if (!up.peerAddrs->empty()) m->signalledFrom(up.peerAddrs->front());
    // Stored even if encoding failed, because the common error path below resets it.
    a.media = std::move(m);
    if (!err) {
        const char* routev[1] = {up.route.c_str()};
        // Passed again as the last of the three credential arguments, it has libre hold its own
        // reference for as long as it may be challenged.
        const bool auth = up.credentials != nullptr;
        err = sipsess_connect(&a.sess, up.sessions, to.c_str(), nullptr, up.ownUri.c_str(), up.contactUser.c_str(),
                              up.route.empty() ? nullptr : routev, up.route.empty() ? 0 : 1, "application/sdp", offer,
                              auth ? SipRegistration::answerChallenge : nullptr, up.credentials, auth, offerHandler,
                              answerHandler, progressHandler, outEstablishedHandler, infoHandler, nullptr, closeHandler,
                              &a, "%s", kAllow);
    }
    mem_deref(offer);
    if (err) {
        a.sess = nullptr;
        a.media.reset();
        return refuse(std::strerror(err));
    }
    return to;
}

// Dropping the session is the hang-up: libre ends the dialogue on the wire by itself.
void SipSession::hangUp() { s_->freeSession(); }

std::unique_ptr<SampleSource> SipSession::farEndAudio() { return s_->media ? s_->media->farEndAudio() : nullptr; }

SampleSink* SipSession::nearEndAudio() {
    State& a = *s_;
    if (!a.media) return nullptr;
    // While the call is live, every other frame (40 ms) is when the handset
    // is looked at: soon enough for a key's first 40 ms, which a receiver
    // needs before it hears a key in the audio.
    a.media->onFrame([&a] {
        // Frames 2, 4, 6 and so on look at the handset. The callback refers to the State, which
        // owns the media that holds it.
        if (++a.frames % 2 == 0) a.pollHandset();
    });
    return a.media->nearEndAudio();
}

void SipSession::sendKey(char key) {
    if (s_->media) s_->media->sendKey(key);
}

// Starting a timer that is running restarts it, so at most one expiry of each is pending.
void SipSession::startTimer(SipCall::Timer t, int ms) {
    State& a = *s_;
    switch (t) {
    case SipCall::Timer::DialPause: tmr_start(&a.dialPause, ms, callTimerHandler<SipCall::Timer::DialPause>, &a); break;
    case SipCall::Timer::RingLimit: tmr_start(&a.ringLimit, ms, callTimerHandler<SipCall::Timer::RingLimit>, &a); break;
    case SipCall::Timer::Ringback: tmr_start(&a.ringback, ms, callTimerHandler<SipCall::Timer::Ringback>, &a); break;
    }
}

// Cancelling a timer that is not running does nothing.
void SipSession::cancelTimer(SipCall::Timer t) { tmr_cancel(s_->timerOf(t)); }

}  // namespace qzbox::sip
