// SPDX-License-Identifier: Apache-2.0
#pragma once
// One line's registration at its peer (RFC 3261 10): a REGISTER that libre
// refreshes, challenges answered by MD5 digest with the line's credentials,
// a registrar's Retry-After kept, and a 2xx that keeps no binding taken for
// a refusal. One that holds at the detach sends its un-REGISTER, for which
// the line's stack stays a while. On the loop thread only.

#include <memory>
#include <string>

struct sip;

namespace qzbox::sip {

class SipRegistration final {
public:
    // What the account hears of it.
    class Owner {
    public:
        // The REGISTER could not be sent; why is a sentence.
        virtual void registrationFailed(const std::string& why) = 0;
        // The registrar's final answer, or its silence: ok when the line is
        // bound, else why not.
        virtual void registrationAnswered(bool ok, const std::string& why) = 0;

    protected:
        ~Owner() = default;
    };

    struct Target {
        std::string registrar;        // "sip:HOST[:PORT][;transport=..]"
        std::string addressOfRecord;  // "sip:USER@HOST"
        std::string user;             // the Contact's
        std::string route;            // the proxy's URI; empty without one
    };

    // index: the line, 0 or 1.
    SipRegistration(Owner& owner, int index);
    ~SipRegistration();
    SipRegistration(const SipRegistration&) = delete;
    SipRegistration& operator=(const SipRegistration&) = delete;

    // What challenges are answered with, until stop(); password is wiped.
    // False when out of memory.
    bool setCredentials(const std::string& user, std::string& password);
    bool hasCredentials() const;
    // For a session's challenges: libre's handler and its argument (counted:
    // whatever sends holds it as long as it needs), null without credentials.
    static int answerChallenge(char** user, char** password, const char* realm, void* credentials);
    void* credentials() const;

    // Registers at target over stack (which outlives it until stop()), and
    // again whenever the registrar asks to be asked later.
    void start(::sip* stack, Target target);
    // Ends it and drops the credentials. True when an un-REGISTER went out:
    // give the stack to keepStack() instead of closing it.
    bool stop();
    // Holds the stack for the un-REGISTER, closing it after a few seconds.
    void keepStack(::sip* stack);
    // Closes a held stack now: before the line listens again, or the loop stops.
    void finish();

    struct State;

private:
    std::unique_ptr<State> s_;
};

}  // namespace qzbox::sip
