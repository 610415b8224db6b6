// SPDX-License-Identifier: Apache-2.0
#include "SipStateText.h"

#include "JsonText.h"

namespace qzbox {
namespace {

// Turns the optional view of a line's SIP side into a JSON object and into words for a status
// line. Text that may be missing becomes a bare null when empty, while other text is quoted, so an
// empty string never appears for those fields.
std::string textOrNull(const std::string& s) { return s.empty() ? "null" : jsonQuote(s); }
// A negative value gives null, 0 gives false and 1 gives true.
std::string tristate(int v) { return v < 0 ? "null" : v ? "true" : "false"; }

}  // namespace

std::string sipStateJson(const std::optional<sip::LineView>& view) {
    if (!view) return "null";
    const sip::LineView& v = *view;
    return "{\"address\":" + jsonQuote(v.address) + ",\"call\":" + jsonQuote(v.call) +
           ",\"peer\":" + textOrNull(v.peer) + ",\"calls_go_to\":" + textOrNull(v.callsGoTo) +
           ",\"peer_answers\":" + tristate(v.peerAnswers) + ",\"peer_problem\":" + textOrNull(v.peerProblem) +
           ",\"registered\":" + tristate(v.registered) + ",\"caller_id\":" + jsonQuote(cidStandardName(v.callerId)) +
           ",\"ring_ms\":[" + std::to_string(v.cadence.onMs) + "," + std::to_string(v.cadence.offMs) +
           "],\"transport\":" + textOrNull(v.transport) + ",\"address_of_record\":" + textOrNull(v.addressOfRecord) +
           ",\"register_problem\":" + textOrNull(v.registerProblem) + ",\"srtp\":" + (v.srtp ? "true" : "false") + "}";
}

std::string sipStatusWords(const std::optional<sip::LineView>& view) {
    // Only 0 adds the last word; a negative value, null in the JSON, adds nothing.
    if (!view) return {};
    return " sip " + view->address + " " + view->call + (view->peerAnswers == 0 ? " peer-silent" : "");
}

}  // namespace qzbox
