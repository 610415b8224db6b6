// SPDX-License-Identifier: Apache-2.0
#pragma once
// One line's SIP user agent: its listeners (UDP and TCP on one address, TLS
// on the port above: SipTransports), its registration at the peer
// (SipRegistration) or the peer's liveness by OPTIONS, the requests that
// reach it (OPTIONS here; INVITE and INFO to its call, SipSession). It
// drives the line only through its LinePort. Everything but view() runs on
// the loop thread.

#include "LinePort.h"
#include "LineSettings.h"

#include <memory>
#include <mutex>
#include <string>

namespace qzbox::sip {

class SipAccount final {
public:
    // index: the line, 0 or 1.
    SipAccount(LinePort& port, int index);
    ~SipAccount();
    SipAccount(const SipAccount&) = delete;
    SipAccount& operator=(const SipAccount&) = delete;

    // Empty when the line now takes calls, else why not (nothing kept).
    // resolving: the peer's name is still being looked up, and calls from
    // it are taken once it is.
    std::string attach(const LineSettings& settings, bool& resolving);
    // Hangs up and stops listening; the line is plugged again if the
    // peer's silence unplugged it.
    void detach();
    bool attached() const;
    // Ends at once what a detach left running (an un-REGISTER): before the
    // loop stops.
    void finish();
    // Any thread: false when not attached.
    bool view(LineView& out) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace qzbox::sip
