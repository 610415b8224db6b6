// SPDX-License-Identifier: Apache-2.0
#pragma once
// The box's lines as the analog ports of a SIP gateway: each attached line
// is a SIP user agent of its own (SipAccount) with one call at a time
// (SipCall), all on one libre loop (SipLoop) started by the first attach. It
// drives a line only through the LinePort the shell gives it. Every member
// is thread-safe and none waits long: a job the loop cannot begin in time
// is cancelled, one it began is reported pending.

#include "LinePort.h"
#include "LineSettings.h"
#include "Ports.h"

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qzbox::sip {

class SipAccount;
class SipLoop;

class Gateway final {
public:
    explicit Gateway(std::array<std::unique_ptr<LinePort>, kLineCount> ports);
    ~Gateway();  // hangs up, detaches every line and stops the loop
    Gateway(const Gateway&) = delete;
    Gateway& operator=(const Gateway&) = delete;

    struct Outcome {
        std::string error;     // empty: done (or pending)
        bool pending = false;  // begun on the loop, and not finished yet
    };
    Outcome attach(int line, const LineSettings& settings);
    Outcome detach(int line);
    // The line's SIP side; none when not attached.
    std::optional<LineView> view(int line) const;

private:
    std::array<std::unique_ptr<LinePort>, kLineCount> ports_;
    std::array<std::unique_ptr<SipAccount>, kLineCount> accounts_;
    std::unique_ptr<SipLoop> loop_;
    std::mutex jobs_;  // one job at a time from other threads
};

}  // namespace qzbox::sip
