// SPDX-License-Identifier: Apache-2.0
#include "SipRegistration.h"

#include "LibreText.h"
#include "Log.h"
#include "SipAddress.h"

#include <re.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <new>

namespace qzbox::sip {
namespace {

constexpr std::uint32_t kRegisterSeconds = 600;
// An un-REGISTER left running at detach gets this long to finish.
constexpr int kUnregisterMs = 3000;
// Registering again after a 2xx that kept no binding, and at most after a Retry-After.
constexpr std::uint32_t kUnboundRetrySeconds = 60;
constexpr std::uint32_t kMaxRetryAfterSeconds = 3600;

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

// The value of a challenge's algorithm parameter, when it names one.
std::string challengeAlgorithm(const ::sip_msg* msg) {
    const ::sip_hdr* h = sip_msg_hdr(msg, msg->scode == 407 ? SIP_HDR_PROXY_AUTHENTICATE : SIP_HDR_WWW_AUTHENTICATE);
    if (h == nullptr) return {};
    const std::string v = plText(h->val);
    auto at = lowerText(v).find("algorithm=");
    if (at == std::string::npos) return {};
    at += 10;
    std::string out;
    for (; at < v.size() && v[at] != ',' && v[at] != ' '; ++at) {
        if (v[at] != '"' && std::isprint(static_cast<unsigned char>(v[at]))) out.push_back(v[at]);
    }
    return out.substr(0, 32);
}

// A Contact of the line's that the registrar gave a lifetime of its own.
bool contactExpiresHandler(const ::sip_hdr* hdr, const ::sip_msg*, void* arg) {
    auto* user = static_cast<std::string*>(arg);
    ::sip_addr c{};
    ::pl value{};
    if (sip_addr_decode(&c, &hdr->val) != 0 || pl_strcmp(&c.uri.user, user->c_str()) != 0) return false;
    return msg_param_decode(&c.params, "expires", &value) == 0;
}

}  // namespace

struct SipRegistration::State {
    Owner& owner;
    int index;
    ::sip* stack = nullptr;
    Target target;
    Credentials* credentials = nullptr;  // null without a password
    ::sipreg* reg = nullptr;
    ::tmr again{};
    // A stack left to finish its un-REGISTER after a detach, and when it must stop.
    ::sip* closing = nullptr;
    ::tmr closeTimer{};

    State(Owner& o, int i) : owner(o), index(i) {
        tmr_init(&again);
        tmr_init(&closeTimer);
    }

    void send();
    void answered(int err, const ::sip_msg* msg);
};

namespace {

using State = SipRegistration::State;

void responseHandler(int err, const ::sip_msg* msg, void* arg) { static_cast<State*>(arg)->answered(err, msg); }

void againHandler(void* arg) { static_cast<State*>(arg)->send(); }

void closeTimerHandler(void* arg) {
    auto* s = static_cast<State*>(arg);
    tmr_cancel(&s->closeTimer);
    if (s->closing == nullptr) return;
    sip_close(s->closing, true);
    s->closing = static_cast<::sip*>(mem_deref(s->closing));
}

}  // namespace

void State::send() {
    tmr_cancel(&again);
    reg = static_cast<::sipreg*>(mem_deref(reg));
    const char* aor = target.addressOfRecord.c_str();
    const char* routev[1] = {target.route.c_str()};
    const bool routed = !target.route.empty();
    const int err =
        sipreg_register(&reg, stack, target.registrar.c_str(), aor, nullptr, aor, kRegisterSeconds, target.user.c_str(),
                        routed ? routev : nullptr, routed ? 1 : 0, 0, SipRegistration::answerChallenge, credentials,
                        true, responseHandler, this, nullptr, nullptr);
    if (err) {
        reg = nullptr;
        qzlog(QZLOG_WARN, "line %d cannot register: %s.", index + 1, std::strerror(err));
        owner.registrationFailed(std::string("cannot register: ") + std::strerror(err));
    }
}

void State::answered(int err, const ::sip_msg* msg) {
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
        std::string user = target.user;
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
    if (retryAfter > 0) {
        // Not before the registrar said; libre's own retry would come sooner.
        // reg's response is done with: it can go now.
        reg = static_cast<::sipreg*>(mem_deref(reg));
        tmr_start(&again, static_cast<std::uint64_t>(retryAfter) * 1000, againHandler, this);
    }
    owner.registrationAnswered(ok, why);
}

SipRegistration::SipRegistration(Owner& owner, int index) : s_(std::make_unique<State>(owner, index)) {}

SipRegistration::~SipRegistration() = default;

bool SipRegistration::setCredentials(const std::string& user, std::string& password) {
    auto* c = static_cast<Credentials*>(mem_zalloc(sizeof(Credentials), credentialsDestructor));
    if (c != nullptr) new (c) Credentials{user, password};
    std::fill(password.begin(), password.end(), '\0');
    s_->credentials = c;
    return c != nullptr;
}

bool SipRegistration::hasCredentials() const { return s_->credentials != nullptr; }

void* SipRegistration::credentials() const { return s_->credentials; }

int SipRegistration::answerChallenge(char** user, char** password, const char*, void* credentials) {
    auto* c = static_cast<Credentials*>(credentials);
    if (c->password.empty()) return EAUTH;
    const int err = str_dup(user, c->user.c_str());
    return err != 0 ? err : str_dup(password, c->password.c_str());
}

void SipRegistration::start(::sip* stack, Target target) {
    s_->stack = stack;
    s_->target = std::move(target);
    s_->send();
}

bool SipRegistration::stop() {
    tmr_cancel(&s_->again);
    // A registration that holds sends its un-REGISTER (answering a challenge
    // with the credentials it holds) on the loop's own time.
    const bool unregistering = s_->reg != nullptr && sipreg_registered(s_->reg);
    s_->reg = static_cast<::sipreg*>(mem_deref(s_->reg));
    s_->credentials = static_cast<Credentials*>(mem_deref(s_->credentials));
    s_->stack = nullptr;
    return unregistering;
}

void SipRegistration::keepStack(::sip* stack) {
    s_->closing = stack;
    tmr_start(&s_->closeTimer, kUnregisterMs, closeTimerHandler, s_.get());
}

void SipRegistration::finish() { closeTimerHandler(s_.get()); }

}  // namespace qzbox::sip
