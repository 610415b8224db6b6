// SPDX-License-Identifier: Apache-2.0
#pragma once
// One qzline command. Each verb declares its own arguments and options on its
// CLI11 subcommand, every value with its check beside it (the box's limits,
// from ProtocolValues.h), and once parsed says what it sends and how it talks
// to the box. A new verb is one more class and one line in allVerbs().

#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qzbox {
class ControlClient;
}

namespace qzline {

using qzbox::ControlClient;

// A command line that is wrong in a way no single value's check sees.
class UsageError final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Verb {
public:
    virtual ~Verb() = default;

    virtual const char* name() const = 0;
    virtual const char* summary() const = 0;
    // Declares the positional arguments and options on the verb's subcommand.
    virtual void declare(CLI::App& app) = 0;
    // After parsing: the protocol line to send (empty: none), or UsageError.
    virtual std::string line() const = 0;
    // Talks to the box and answers an exit status; by default sends sent
    // (what line() gave) and prints what show() makes of the reply.
    virtual int run(ControlClient& client, const std::string& sent, std::FILE* out, std::FILE* err) const;
    // What a successful reply ("OK" and the rest) prints.
    virtual std::string show(std::string_view reply) const;
};

// Every verb, fresh, in the order --help lists them. now is the local time as
// MMDDHHMM that call sends unless told otherwise.
std::vector<std::unique_ptr<Verb>> allVerbs(const std::string& now);
// profile, loss, network and tap (SignalVerbs.cpp).
void addSignalVerbs(std::vector<std::unique_ptr<Verb>>& verbs);

}  // namespace qzline
