#pragma once
// The box's lines as the analog ports of a SIP gateway: an attached line
// rings for an incoming INVITE (with caller identity from the request),
// answers when its handset is lifted and carries G.711 RTP both ways; a
// BYE or CANCEL is the far end hanging up. Keys dialled on its handset
// with no call up call the number out, after '#' or 4 s without a key. It drives the line only through
// BoxCore, as a line driver does. One libre event loop runs on a thread of
// its own, started by the first attach; every member is thread-safe and
// none may be called with the core's lock held.

#include "BoxCore.h"

#include <memory>
#include <string>

namespace qzbox {
class CoreLock;
}  // namespace qzbox

namespace qzbox::sip {

// What a line is attached with.
struct LineSettings {
    // "HOST[:PORT]" to listen on (UDP); empty: 127.0.0.1 and port 5070 for
    // line 1, 5072 for line 2.
    std::string address;
    // "sip:USER@HOST[:PORT]": where calls out go (to sip:NUMBER@HOST:PORT,
    // from USER) and the only address calls in are taken from; empty: no
    // calls out, and calls in from this machine only.
    std::string peer;
    // A file holding the password (its first line) with which the line
    // registers at the peer as the peer's USER, and answers the peer's
    // challenges; readable by its owner only. Empty: no registration.
    std::string passwordFile;
    // How a call in rings and sends its caller's identity.
    CidStandard callerId = CidStandard::Bell202;
    Cadence cadence;
};

class Gateway final {
public:
    // Port used when an address names none.
    static constexpr int kDefaultPort = 5060;

    Gateway(BoxCore& core, CoreLock& lock);
    ~Gateway();  // hangs up, detaches every line and stops the loop
    Gateway(const Gateway&) = delete;
    Gateway& operator=(const Gateway&) = delete;

    // Empty on success, else a sentence.
    std::string attach(int line, const LineSettings& settings);
    std::string detach(int line);
    // The line's "sip" object for the state JSON: null when not attached.
    std::string stateJson(int line) const;
    // For the status line: empty when not attached.
    std::string statusWords(int line) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace qzbox::sip
