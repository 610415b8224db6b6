// SPDX-License-Identifier: Apache-2.0
#pragma once
// One line's SIP stack and what it listens on: UDP and TCP on one address,
// TLS on the port above (with a certificate to show, or for calls out over
// TLS), and libre's own name client when the peer or the proxy is a name.
// Each TLS connection the line opens checks the server's chain against the
// trusted CAs and its name (or IP address) against the host called;
// connections in (a caller's) are left to the account's peer check. On the
// loop thread only.

#include "SipAddress.h"

#include <string>

struct dnsc;
struct sa;
struct sip;
struct sip_lsnr;
struct sip_msg;
struct sipsess_sock;
struct tls;

namespace qzbox::sip {

class SipTransports final {
public:
    struct Setup {
        HostPort listen;  // the address as the user gave it, for sentences
        // The TLS files: a certificate (and its key) to listen with, and the
        // CAs that servers called are checked against (empty: the system's).
        std::string certificate;
        std::string key;
        std::string cas;
        bool tlsOut = false;  // the first hop is called over TLS
        HostPort tlsHost;     // what that hop must prove to be
        bool names = false;   // a host to look up by name
    };
    // libre's handlers of a call in (an INVITE) and of other requests.
    using ConnectHandler = void(const ::sip_msg* msg, void* arg);
    using RequestHandler = bool(const ::sip_msg* msg, void* arg);

    SipTransports() = default;
    SipTransports(const SipTransports&) = delete;
    SipTransports& operator=(const SipTransports&) = delete;

    // Listens on address (setup.listen's); empty when it does, else why not
    // (nothing kept). Calls in go to connect, other requests to request.
    std::string open(const Setup& setup, const ::sa& address, ConnectHandler* connect, RequestHandler* request,
                     void* arg);
    // Ends every session and stops listening. keepStack: the stack is not
    // closed but handed back (an un-REGISTER still needs it); else null.
    ::sip* close(bool keepStack);

    ::sip* stack() const { return stack_; }
    ::sipsess_sock* sessions() const { return sessions_; }
    ::dnsc* names() const { return names_; }
    // "HOST:PORT" of the TLS listener; empty without a certificate.
    const std::string& tlsListener() const { return tlsListener_; }

private:
    std::string setUpTls(const Setup& setup, bool listen);

    ::sip* stack_ = nullptr;
    ::sipsess_sock* sessions_ = nullptr;
    ::sip_lsnr* requests_ = nullptr;
    ::tls* tls_ = nullptr;
    ::dnsc* names_ = nullptr;
    HostPort tlsHost_;  // what TLS calls out must prove to be (the context points here)
    std::string tlsListener_;
};

}  // namespace qzbox::sip
