// SPDX-License-Identifier: Apache-2.0
#include "SipTransports.h"

#include "LibreText.h"
#include "SipFiles.h"

#include <re.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

// Debian's libre is built with OpenSSL, but its header shows this only to
// builds that say so.
extern "C" struct ssl_ctx_st* tls_openssl_context(const struct tls* tls);

namespace qzbox::sip {
namespace {

// Brings one line's SIP stack up and takes it down again. open() prepares the TLS context first,
// then the name client, then the stack with its transports, and last the two listeners, since each
// step is handed what the earlier ones made. A failure at any of them goes through close(), so a
// half-built state is not left behind. The server a TLS call reaches is checked per connection:
// setUpTls hangs the expected host on the context and tlsInfo applies it as the handshake begins.
constexpr std::size_t kMaxPemBytes = 256 * 1024;

// The host a TLS connection out must prove it is, for the handshake.
int gHostIndex = -1;

// OpenSSL calls this at many points of a connection's life; only the start of a handshake on the
// client side matters here. That is early enough for the name to go into the first message and for
// the check to be in force when the certificate arrives. Connections in return at once.
void tlsInfo(const SSL* ssl, int where, int) {
    if ((where & SSL_CB_HANDSHAKE_START) == 0 || SSL_is_server(ssl)) return;
    auto* s = const_cast<SSL*>(ssl);
    const auto* host = static_cast<const HostPort*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(s), gHostIndex));
    if (host == nullptr) return;
    // No callback of our own: OpenSSL's verdict stands, and as a client it breaks off the
    // handshake when the chain or the host does not match.
    SSL_set_verify(s, SSL_VERIFY_PEER, nullptr);
    if (host->name) {
        // A wildcard must be a whole label: "*.example.com" can match, "sip*.example.com" cannot.
        // An IP address goes the other way below, compared with the certificate's address entries
        // and sent without a server name, which TLS allows for host names only.
        SSL_set_hostflags(s, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        (void)SSL_set1_host(s, host->host.c_str());
        (void)SSL_set_tlsext_host_name(s, host->host.c_str());
    } else {
        (void)X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(s), host->host.c_str());
    }
}

// The CAs of a PEM file into the context's store.
bool addCas(SSL_CTX* ctx, const std::string& pem) {
    // The BIO reads pem in place without copying it. The cast to int holds because setUpTls
    // refuses anything over kMaxPemBytes before calling.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (bio == nullptr) return false;
    STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (infos == nullptr) return false;
    int added = 0;
    for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
        X509_INFO* info = sk_X509_INFO_value(infos, i);
        // A PEM file may also hold keys or CRLs, whose entries have no x509 and are passed over.
        // The store takes its own reference, so the list can be freed below.
        if (info->x509 != nullptr && X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), info->x509) == 1) ++added;
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
    // OpenSSL's error queue belongs to the thread, and a leftover entry could be taken for the
    // failure of a later, unrelated TLS call.
    ERR_clear_error();
    // One certificate added is enough; a file with none counts as a failure.
    return added > 0;
}

void sipExit(void*) {}

}  // namespace

std::string SipTransports::setUpTls(const Setup& setup, bool listen) {
    if (int err = tls_alloc(&tls_, TLS_METHOD_SSLV23, nullptr, nullptr)) {
        return std::string("TLS cannot start: ") + std::strerror(err);
    }
    SSL_CTX* ctx = tls_openssl_context(tls_);
    // TLS_METHOD_SSLV23 negotiates the version, so the floor is set here, for connections in and
    // out alike.
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    if (listen) {
        std::string cert, key, why;
        if (!readLineFile(setup.certificate, "the TLS certificate", false, kMaxPemBytes, cert, why) ||
            !readLineFile(setup.key, "the TLS key", true, kMaxPemBytes, key, why)) {
            std::fill(key.begin(), key.end(), '\0');
            return why;
        }
        const int err = cert.size() > kMaxPemBytes || key.size() > kMaxPemBytes
                            ? EFBIG
                            : tls_set_certificate_pem(tls_, cert.data(), cert.size(), key.data(), key.size());
        std::fill(key.begin(), key.end(), '\0');
        ERR_clear_error();
        if (err || SSL_CTX_check_private_key(ctx) != 1) {
            ERR_clear_error();
            return "the TLS certificate and key must be PEM files of one certificate and its private key";
        }
    }
    if (!setup.cas.empty()) {
        std::string ca, why;
        if (!readLineFile(setup.cas, "the TLS CA file", false, kMaxPemBytes, ca, why)) return why;
        if (ca.size() > kMaxPemBytes || !addCas(ctx, ca)) {
            return "the TLS CA file must hold PEM certificates (at most 256 KiB)";
        }
    } else if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
        ERR_clear_error();
        return "the system's trusted certificates cannot be read";
    }
    static std::once_flag once;
    // The index is one for the whole process and shared by all lines, so it is taken once; each
    // context then stores its own host under it.
    std::call_once(once, [] { gHostIndex = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr); });
    tlsHost_ = setup.tlsHost;
    // The context keeps the pointer, not a copy: tlsHost_ must be filled before this and stay in
    // place while the context can start a handshake.
    SSL_CTX_set_ex_data(ctx, gHostIndex, &tlsHost_);
    SSL_CTX_set_info_callback(ctx, tlsInfo);
    return {};
}

std::string SipTransports::open(const Setup& setup, const ::sa& address, ConnectHandler* connect,
                                RequestHandler* request, void* arg) {
    // TLS listens one port above UDP and TCP (5071 beside 5070): with a
    // certificate to show, or for calls out over TLS.
    const bool listenTls = !setup.certificate.empty();
    const bool useTls = listenTls || setup.tlsOut;
    // Port 65535 + 1 would wrap to 0 in the 16-bit port. Without TLS the wrapped value is computed
    // but not used.
    if (useTls && setup.listen.port == 65535) {
        return "TLS listens on the port above the address's: it must be below 65535";
    }
    ::sa tlsAddr = address;
    sa_set_port(&tlsAddr, static_cast<std::uint16_t>(setup.listen.port + 1));

    const auto fail = [this](const std::string& why) {
        (void)close(false);
        return why;
    };
    if (useTls) {
        if (std::string why = setUpTls(setup, listenTls); !why.empty()) return fail(why);
    }
    // Names are looked up by libre's own client, on this thread, never blocking.
    if (setup.names) {
        std::array<::sa, 8> servers{};
        // Goes in as the room in servers (8) and comes back as the number found.
        std::uint32_t count = servers.size();
        char domain[64] = {};
        if (dns_srv_get(domain, sizeof domain, servers.data(), &count) != 0 || count == 0) {
            return fail("no name server is known (/etc/resolv.conf) to look up the peer's name");
        }
        if (int err = dnsc_alloc(&names_, nullptr, servers.data(), count)) {
            return fail(std::string("names cannot be looked up: ") + std::strerror(err));
        }
    }
    // RFC 3261 18: TCP beside UDP, on the same address.
    int err = sip_alloc(&stack_, names_, 32, 32, 32, "box", sipExit, nullptr);
    // From here each step runs only while err is 0, so the first failure is the one reported. TLS
    // has a sentence of its own because its address differs.
    if (!err) err = sip_transp_add(stack_, SIP_TRANSP_UDP, &address);
    if (!err) err = sip_transp_add(stack_, SIP_TRANSP_TCP, &address);
    if (!err && useTls) {
        err = sip_transp_add(stack_, SIP_TRANSP_TLS, &tlsAddr, tls_);
        if (err) return fail("cannot listen on TLS at " + addressText(tlsAddr) + ": " + std::strerror(err));
    }
    if (!err) err = sipsess_listen(&sessions_, stack_, 32, connect, arg);
    if (!err) err = sip_listen(&requests_, stack_, true, request, arg);
    if (err) return fail("cannot listen on " + hostPortText(setup.listen) + ": " + std::strerror(err));
    tlsListener_ = listenTls ? addressText(tlsAddr) : std::string();
    return {};
}

::sip* SipTransports::close(bool keepStack) {
    // Sessions end while the stack they send through is still there. mem_deref takes null and
    // returns null, so this also works after a partial open() or a second time.
    if (sessions_ != nullptr) sipsess_close_all(sessions_);
    sessions_ = static_cast<::sipsess_sock*>(mem_deref(sessions_));
    requests_ = static_cast<::sip_lsnr*>(mem_deref(requests_));
    ::sip* kept = nullptr;
    if (keepStack) {
        // The reference passes to the caller, who then has to close and release the stack.
        kept = stack_;
    } else {
        if (stack_ != nullptr) sip_close(stack_, true);
        mem_deref(stack_);
    }
    stack_ = nullptr;
    // libre's TLS and name contexts are counted: what still sends keeps its own.
    tls_ = static_cast<::tls*>(mem_deref(tls_));
    names_ = static_cast<::dnsc*>(mem_deref(names_));
    tlsListener_.clear();
    return kept;
}

}  // namespace qzbox::sip
