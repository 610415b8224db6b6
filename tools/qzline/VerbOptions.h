// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the verbs' options share: the box's own checks (ProtocolValues.h) as
// CLI11 validators, so that each limit is written once, in the box's terms,
// and the LINE argument every line verb takes.

#include "ProtocolValues.h"

#include <CLI/CLI.hpp>

#include <string>

namespace qzline {

// A ProtocolValues function as a CLI11 check: its ValueError is the message.
template <typename F>
CLI::Validator check(F f) {
    return CLI::Validator(
        [f](std::string& value) {
            try {
                f(value);
                return std::string();
            } catch (const qzbox::protocol::ValueError& e) {
                return std::string(e.what());
            }
        },
        std::string());
}

// LINE, 1 or 2, required.
CLI::Option* addLine(CLI::App& app, std::string& into);

}  // namespace qzline
