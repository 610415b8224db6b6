#include "SipText.h"

namespace qzbox::sip::text {

CallerIdentity callerIdentity(const IdentityHeaders&) { return {}; }
CallerId lineCallerId(const CallerIdentity&) { return {}; }
std::string displayName(std::string_view) { return {}; }
std::string cleanUtf8(std::string_view) { return {}; }
std::optional<InfoKind> infoKind(std::string_view) { return std::nullopt; }
std::optional<KeyPress> infoKey(InfoKind, std::string_view) { return std::nullopt; }
int keyEvent(char) { return -1; }
char eventKey(int) { return 0; }
std::string parsePeerUri(std::string_view, std::uint16_t, PeerUri&) { return "not yet"; }
std::string parseListenAddress(std::string_view, std::uint16_t, HostPort&) { return "not yet"; }
std::string hostPortText(const HostPort&) { return {}; }
std::string passwordFromFile(std::string_view, std::string& why) { why = "not yet"; return {}; }

}  // namespace qzbox::sip::text
