// SPDX-License-Identifier: Apache-2.0
#include "FakeQz.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <utility>

#include "CodePage.h"
#include "qzUsbPciDll.h"

namespace fakeqz {
namespace {

// Everything the fake remembers. Results are queued by function and line, with -1 as the key for
// answers not tied to a line; defaults go by function alone.
struct State {
    std::vector<Call> journal;
    std::map<std::pair<std::string, int32_t>, std::deque<int32_t>> results;
    std::map<std::string, int32_t> defaults;
    std::deque<Cid> cids[2];
};

State& state() {
    static State s;
    return s;
}

int32_t record(const char* fn, std::vector<int32_t> args, std::vector<std::string> texts = {}, int32_t line = -1) {
    State& s = state();
    // The log length is taken during the call, so a test can tell whether a log line was written
    // before or after it. Without a probe it is -1.
    s.journal.push_back({fn, std::move(args), std::move(texts), logProbe ? logProbe() : -1});
    for (const int32_t key : {line, -1}) {
        auto it = s.results.find({fn, key});
        if (it != s.results.end() && !it->second.empty()) {
            const int32_t r = it->second.front();
            it->second.pop_front();
            return r;
        }
    }
    const auto d = s.defaults.find(fn);
    if (d != s.defaults.end()) return d->second;
    return std::string_view(fn) == "Qz_GetDtmfStr" ? 255 : 0;
}

// Copies at most size bytes. An 11-byte text in a 16-byte buffer gets a terminator as its twelfth
// byte and leaves the rest untouched; a text of 16 bytes or more fills the buffer without one.
void fill(char* buffer, std::size_t size, const std::string& bytes) {
    const std::size_t n = std::min(size, bytes.size());
    std::memcpy(buffer, bytes.data(), n);
    if (n < size) buffer[n] = '\0';
}

}  // namespace

// The log length counts only if both calls have one, so a negative value in an expected call
// matches any.
bool operator==(const Call& a, const Call& b) {
    const bool lines = a.logLines < 0 || b.logLines < 0 || a.logLines == b.logLines;
    return a.fn == b.fn && a.args == b.args && a.texts == b.texts && lines;
}

void PrintTo(const Call& call, std::ostream* os) {
    *os << call.fn << "(";
    for (std::size_t i = 0; i < call.args.size(); ++i) *os << (i ? ", " : "") << call.args[i];
    for (const std::string& t : call.texts) *os << ", \"" << qztext::cp936ToUtf8(t) << '"';
    *os << ")";
    if (call.logLines >= 0) *os << " at log line " << call.logLines;
}

// Assigns into the same object, so a reference obtained from journal() stays valid and shows the
// emptied list. The probe goes too, since it may reach into a window about to be replaced.
void reset() {
    state() = State{};
    logProbe = nullptr;
}

const std::vector<Call>& journal() { return state().journal; }

// Adds to the queue, so repeated calls for one function and line line up their answers.
void script(const std::string& fn, std::vector<int32_t> results, int32_t line) {
    auto& q = state().results[{fn, line}];
    q.insert(q.end(), results.begin(), results.end());
}

void setDefault(const std::string& fn, int32_t result) { state().defaults[fn] = result; }

// The line is used directly as an index and must be 0 or 1.
void scriptCid(int32_t line, Cid cid) { state().cids[line].push_back(std::move(cid)); }

}  // namespace fakeqz

using fakeqz::record;

namespace {
// Keeps a null pointer distinguishable from an empty text, and std::string cannot be built from
// null.
std::string text(const char* p) { return p ? std::string(p) : std::string("<null>"); }
}  // namespace

extern "C" {

int32_t Qz_InitialCard(int32_t a, int32_t b, int32_t c) { return record("Qz_InitialCard", {a, b, c}); }
int32_t Qz_ReleaseCard(void) { return record("Qz_ReleaseCard", {}); }
int32_t Qz_PhoneIsPickUp(int32_t card, int32_t line) { return record("Qz_PhoneIsPickUp", {card, line}, {}, line); }
int32_t Qz_PhoneIsRing(int32_t card, int32_t line) { return record("Qz_PhoneIsRing", {card, line}, {}, line); }
int32_t Qz_ReadyReceiveDtmf(int32_t card, int32_t line) {
    return record("Qz_ReadyReceiveDtmf", {card, line}, {}, line);
}
int32_t Qz_GetDtmfStr(int32_t card, int32_t line) { return record("Qz_GetDtmfStr", {card, line}, {}, line); }
int32_t Qz_ReadyReceiveCid(int32_t card, int32_t line) { return record("Qz_ReadyReceiveCid", {card, line}, {}, line); }
int32_t Qz_GetCidStr(int32_t card, int32_t line, char* time, char* number, char* name) {
    // Recorded even if no caller identity waits. In that case the scripted answer is returned and
    // the three buffers stay as they were.
    const int32_t r = record("Qz_GetCidStr", {card, line}, {}, line);
    auto& q = fakeqz::state().cids[line & 1];
    if (q.empty()) return r;
    const fakeqz::Cid cid = q.front();
    q.pop_front();
    fakeqz::fill(time, 16, cid.time);
    fakeqz::fill(number, 32, cid.number);
    fakeqz::fill(name, 32, cid.name);
    // A delivered identity answers 1, whatever record() chose, though a scripted answer has been
    // used up by then.
    return 1;
}
int32_t Qz_StartPlayFile(int32_t card, int32_t line, const char* path, int32_t mode) {
    // The mode follows card and line among the numbers, and the path is kept apart with the texts.
    return record("Qz_StartPlayFile", {card, line, mode}, {text(path)}, line);
}
int32_t Qz_StopPlayFile(int32_t card, int32_t line) { return record("Qz_StopPlayFile", {card, line}, {}, line); }
int32_t Qz_CheckPlayFileEnd(int32_t card, int32_t line) {
    return record("Qz_CheckPlayFileEnd", {card, line}, {}, line);
}
int32_t Qz_StartRecordFile(int32_t card, int32_t line, const char* path) {
    return record("Qz_StartRecordFile", {card, line}, {text(path)}, line);
}
int32_t Qz_StopRecordFile(int32_t card, int32_t line) { return record("Qz_StopRecordFile", {card, line}, {}, line); }
int32_t Qz_StartListenLine(int32_t card, int32_t line) { return record("Qz_StartListenLine", {card, line}, {}, line); }
int32_t Qz_StopListenLine(void) { return record("Qz_StopListenLine", {}); }
int32_t Qz_CheckSilenceDelay(int32_t card, int32_t line, int32_t units) {
    return record("Qz_CheckSilenceDelay", {card, line, units}, {}, line);
}
int32_t Qz_ConvertRecordFileToWavFile(const char* src, const char* dst) {
    // No line is passed, so only answers queued under -1 can apply.
    return record("Qz_ConvertRecordFileToWavFile", {}, {text(src), text(dst)});
}
}
