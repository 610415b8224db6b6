#include "RtpStream.h"

namespace qzbox::sip::rtp {

std::int16_t ulawToLinear(std::uint8_t) { return 0; }
std::int16_t alawToLinear(std::uint8_t) { return 0; }
std::uint8_t linearToUlaw(std::int16_t) { return 0; }
std::uint8_t linearToAlaw(std::int16_t) { return 0; }

RtpReceiver::RtpReceiver() : RtpReceiver(Config{}) {}
RtpReceiver::RtpReceiver(const Config& config) : config_(config) {}
void RtpReceiver::expect(const Endpoint&, const PayloadTypes&) {}
Verdict RtpReceiver::receive(const Packet&) { return Verdict::UnknownType; }
void RtpReceiver::pull(std::int16_t* out, std::size_t n) { for (std::size_t i = 0; i < n; ++i) out[i] = 0; }
std::vector<KeyEvent> RtpReceiver::takeKeys() { return {}; }
std::uint32_t RtpReceiver::held() const { return 0; }

RtpSender::RtpSender(const Config& config) : config_(config), seq_(config.firstSeq), ts_(config.firstTimestamp) {}
void RtpSender::renegotiate(Codec, int, int) {}
void RtpSender::push(std::span<const std::int16_t>, std::vector<OutPacket>&) {}
bool RtpSender::keyDown(char) { return false; }
void RtpSender::keyUp() {}

}  // namespace qzbox::sip::rtp
