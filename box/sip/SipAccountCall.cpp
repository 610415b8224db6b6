// SPDX-License-Identifier: Apache-2.0
// The account's call on the network: an INVITE in and libre's session
// handlers, the handset looked at, and SipCall::Network over the session and
// its media.
#include "Log.h"
#include "SipAccountImpl.h"

#include <cerrno>
#include <cstring>
#include <string_view>

namespace qzbox::sip {
namespace {

using Impl = SipAccount::Impl;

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

// The option tags of the request's Require headers: the line supports none.
bool unsupportedHandler(const ::sip_hdr* hdr, const ::sip_msg*, void* arg) {
    auto* tags = static_cast<std::string*>(arg);
    *tags += (tags->empty() ? "" : ", ") + plText(hdr->val);
    return false;
}

}  // namespace

void Impl::connectHandler(const ::sip_msg* msg, void* arg) { static_cast<Impl*>(arg)->incoming(msg); }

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
    ::sip* stack = net.stack();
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
    const int err = sipsess_accept(&sess, net.sessions(), msg, 180, "Ringing", "box", "application/sdp", nullptr,
                                   nullptr, nullptr, false, offerHandler, answerHandler, establishedHandler,
                                   infoHandler, nullptr, closeHandler, this, "%s", kAllow);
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

// --- SipCall::Network ---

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
        const bool auth = a.registration.hasCredentials();
        err = sipsess_connect(&a.sess, a.net.sessions(), to.c_str(), nullptr, from.c_str(), contactUser.c_str(),
                              a.route.empty() ? nullptr : routev, a.route.empty() ? 0 : 1, "application/sdp", offer,
                              auth ? SipRegistration::answerChallenge : nullptr, a.registration.credentials(), auth,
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
