// SPDX-License-Identifier: Apache-2.0
#include "SipGateway.h"

#include "Log.h"
#include "SipAccount.h"
#include "SipLoop.h"

#include <atomic>
#include <chrono>
#include <memory>

namespace qzbox::sip {
namespace {

// The longest a control thread waits for the loop: a job is a few socket
// calls, so only a loop held up elsewhere takes longer.
constexpr std::chrono::milliseconds kJobWait{500};

// Turns the loop's result into the caller's. For a job that ran, its own text is the error, empty
// on success; a cancelled one gets a sentence built from what.
Gateway::Outcome outcomeOf(const SipLoop::Result& r, const std::string& what) {
    Gateway::Outcome o;
    switch (r.outcome) {
    case SipLoop::Result::Outcome::Done: o.error = r.text; break;
    case SipLoop::Result::Outcome::Pending: o.pending = true; break;
    case SipLoop::Result::Outcome::Cancelled:
        o.error = "the SIP side is busy: " + what + " was not done; try again";
        break;
    }
    return o;
}

}  // namespace

// Each account keeps a reference to its port, so no port may be null. The loop object is created
// here but not started.
Gateway::Gateway(std::array<std::unique_ptr<LinePort>, kLineCount> ports)
    : ports_(std::move(ports)), loop_(std::make_unique<SipLoop>()) {
    for (int i = 0; i < kLineCount; ++i) {
        accounts_[static_cast<std::size_t>(i)] = std::make_unique<SipAccount>(*ports_[static_cast<std::size_t>(i)], i);
    }
}

Gateway::~Gateway() {
    // Waits for an attach or detach still in progress on another thread before the loop is
    // stopped.
    std::lock_guard lock(jobs_);
    loop_->stop([this] {
        for (auto& a : accounts_) {
            a->detach();
            a->finish();
        }
    });
}

Gateway::Outcome Gateway::attach(int line, const LineSettings& settings) {
    if (line < 0 || line >= kLineCount) return {"no such line"};
    std::lock_guard lock(jobs_);
    // Started before the job is handed over.
    if (!loop_->start()) return {"the SIP side could not start"};
    SipAccount* a = accounts_[static_cast<std::size_t>(line)].get();
    // Shared with the job, which may still be running when the wait ends and this function has
    // returned. The settings are captured by value for the same reason.
    auto resolving = std::make_shared<std::atomic<bool>>(false);
    Outcome o = outcomeOf(loop_->run(
                              [a, settings, resolving] {
                                  bool r = false;
                                  std::string why = a->attach(settings, r);
                                  *resolving = r;
                                  // An empty string means attached; any other text becomes the
                                  // outcome's error.
                                  return why;
                              },
                              kJobWait),
                          "line " + std::to_string(line + 1) + " was not attached");
    // Attached, but the peer's name is still being looked up: the state tells when.
    if (o.error.empty() && *resolving) o.pending = true;
    return o;
}

Gateway::Outcome Gateway::detach(int line) {
    if (line < 0 || line >= kLineCount) return {"no such line"};
    std::lock_guard lock(jobs_);
    LineView ignored;
    SipAccount* a = accounts_[static_cast<std::size_t>(line)].get();
    if (!a->view(ignored)) return {"line " + std::to_string(line + 1) + " is not attached"};
    return outcomeOf(loop_->run(
                         [a] {
                             a->detach();
                             return std::string();
                         },
                         kJobWait),
                     "line " + std::to_string(line + 1) + " was not detached");
}

// Does not take jobs_, so reading a line's state does not wait behind an attach or detach that is
// waiting for the loop.
std::optional<LineView> Gateway::view(int line) const {
    if (line < 0 || line >= kLineCount) return std::nullopt;
    LineView v;
    if (!accounts_[static_cast<std::size_t>(line)]->view(v)) return std::nullopt;
    return v;
}

}  // namespace qzbox::sip
