// SPDX-License-Identifier: Apache-2.0
#pragma once
// An eventfd that a thread polls beside its work and its owner raises to
// stop it: the one way the box's threads are told to end.

namespace qzbox {

class StopSignal final {
public:
    StopSignal();  // throws std::system_error
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    int fd() const { return fd_; }  // readable once raised
    void raise();

private:
    int fd_;
};

}  // namespace qzbox
