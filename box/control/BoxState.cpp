// SPDX-License-Identifier: Apache-2.0
#include "BoxState.h"

#include "ControlClient.h"

#include <charconv>

namespace qzbox {
namespace {

// The length of the UTF-8 sequence at s[i], or 0 when none starts there.
std::size_t sequenceAt(std::string_view s, std::size_t i) {
    // b() reads without a bounds check, so cont(k) must be true before b(k) is used for k above 0.
    // The caller keeps i below s.size().
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const auto cont = [&](std::size_t k) { return i + k < s.size() && (b(k) & 0xC0) == 0x80; };
    const unsigned char c = b(0);
    if (c < 0x80) return 1;
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        if ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) > 0x9F)) return 0;  // overlong, surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        // F0 followed by less than 90 is overlong; F4 followed by more than 8F lies beyond
        // U+10FFFF.
        if ((c == 0xF0 && b(1) < 0x90) || (c == 0xF4 && b(1) > 0x8F)) return 0;
        return 4;
    }
    return 0;
}

std::string validUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = sequenceAt(s, i);
        if (n == 0) {
            // Only one byte is skipped, so a valid character right after a broken sequence
            // survives: E4 B8 41 becomes two U+FFFD and then "A".
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

const Json& null() {
    // field() returns references, so its null needs static storage to outlive the call.
    static const Json kNull;
    return kNull;
}

}  // namespace

std::optional<Json> stateFrom(std::string_view reply) {
    if (reply.rfind("OK ", 0) != 0) return std::nullopt;
    return stateFromJson(reply.substr(3));
}

std::optional<Json> stateFromJson(std::string_view json) {
    // The parser rejects invalid UTF-8, so without the repair one bad byte in a path would lose
    // the whole state. The false makes a syntax error come back as a discarded value instead of an
    // exception.
    Json state = Json::parse(validUtf8(json), nullptr, false);
    if (state.is_discarded() || !field(state, "lines").is_array() || field(state, "lines").size() != 2) {
        return std::nullopt;
    }
    return state;
}

std::optional<Json> fetchState(ControlClient& client, std::string& error) {
    std::string reply;
    if (!client.request("state", reply, error)) return std::nullopt;
    auto state = stateFrom(reply);
    // An "ERR " reply fails stateFrom too, so the box's own reason is picked out here, without its
    // four-character prefix.
    if (!state) {
        error =
            reply.rfind("ERR ", 0) == 0 ? reply.substr(4) : "the box's state is not understood (protocol 2 is needed)";
    }
    return state;
}

// The result refers into from, so it must not be kept after from is changed or destroyed. An empty
// path gives from itself.
const Json& field(const Json& from, std::string_view path) {
    const Json* at = &from;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const std::string_view step = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (at->is_object()) {
            const auto it = at->find(step);
            if (it == at->end()) return null();
            at = &*it;
        } else if (at->is_array()) {
            std::size_t index = 0;
            const auto [end, ec] = std::from_chars(step.data(), step.data() + step.size(), index);
            // The whole step must be a number within the array: "1x", "-1" and an empty step all
            // read as null, as does "2" in an array of two.
            if (ec != std::errc{} || end != step.data() + step.size() || index >= at->size()) return null();
            at = &(*at)[index];
        } else {
            return null();
        }
    }
    return *at;
}

// The type is tested first because get() throws on a mismatch.
bool isTrue(const Json& value) { return value.is_boolean() && value.get<bool>(); }

double number(const Json& value) { return value.is_number() ? value.get<double>() : 0; }

std::string text(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

}  // namespace qzbox
