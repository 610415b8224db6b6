// SPDX-License-Identifier: Apache-2.0
#pragma once
// What qzline says about itself: --help for the whole and for each verb, and
// the man page, all from the same CLI11 declarations, so that a verb's
// options are written once, beside their checks.

#include <CLI/CLI.hpp>

#include <string>
#include <string_view>

namespace qzline {

// CLI11's help without its notes on how options combine ("Excludes:",
// "Needs:") and on the values a check accepts (":{stop}"): each option's
// own sentence says it in words.
class HelpFormatter final : public CLI::Formatter {
public:
    std::string make_option_opts(const CLI::Option* opt) const override;
};

// An option's value as help shows it: "N=0", "ON_MS/OFF_MS", "1|2 REQUIRED".
std::string valueText(const CLI::Option& opt);

// The examples of a verb, two lines each (the command, then what it does,
// indented), as its --help ends; empty for a verb that has none.
std::string_view examplesOf(std::string_view verb);

// What the top-level --help ends with, and the man page says once: where
// the box's socket is, and the exit statuses.
std::string topFooter();

// qzline(1) in man(7) markup: app is qzline's whole command line as
// declareCommandLine() makes it.
std::string manPage(const CLI::App& app, const std::string& version);

}  // namespace qzline
