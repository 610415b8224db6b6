// SPDX-License-Identifier: Apache-2.0
#include "FaultNote.h"

#include "Log.h"

#include <exception>

namespace qzbox {

void FaultNote::caught() noexcept {
    try {
        std::string what = "an exception that is no std::exception";
        try {
            throw;
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        if (what == last_) return;
        last_ = what;
        qzlog(QZLOG_WARN, "%s went on past a failure: %s", thread_, what.c_str());
    } catch (...) {
        // Out of memory for the sentence: nothing more can be said.
    }
}

}  // namespace qzbox
