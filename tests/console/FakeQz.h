// SPDX-License-Identifier: Apache-2.0
#pragma once
// A recording fake of the device library's 17 entry points, linked into the
// console tests in place of the library. Results are scripted per entry point
// (and line); every call goes into a journal with its arguments and texts.

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace fakeqz {

struct Call {
    Call(std::string fn_, std::vector<int32_t> args_, std::vector<std::string> texts_ = {}, int logLines_ = -1)
        : fn(std::move(fn_)), args(std::move(args_)), texts(std::move(texts_)), logLines(logLines_) {}

    std::string fn;
    std::vector<int32_t> args;
    std::vector<std::string> texts;  // code page 936 bytes
    // Lines in the log when the call was made; -1: not looked at.
    int logLines = -1;
};
bool operator==(const Call& a, const Call& b);
void PrintTo(const Call& call, std::ostream* os);

// Empties the journal and the script; every result goes back to its default
// (0; Qz_GetDtmfStr 255).
void reset();
const std::vector<Call>& journal();

// The next results of fn on line (-1: any line, or fn has none), one per call;
// after them, fn answers its default.
void script(const std::string& fn, std::vector<int32_t> results, int32_t line = -1);
void setDefault(const std::string& fn, int32_t result);

// The next Qz_GetCidStr on line answers 1 and fills the three buffers with
// these bytes, cut to the buffer's size; a NUL follows only where it fits.
struct Cid {
    std::string time, number, name;
};
void scriptCid(int32_t line, Cid cid);

// Asked at each call for the number of log lines (Call::logLines).
inline std::function<int()> logProbe;

}  // namespace fakeqz
