#include "CidSender.h"

#define SPANDSP_EXPOSE_INTERNAL_STRUCTURES
#include <spandsp.h>
#undef min
#undef max

#include <algorithm>
#include <cstring>

namespace qzbox {

CidSender::CidSender() : tx_(adsi_tx_init(nullptr, ADSI_STANDARD_CLASS)) {}
CidSender::~CidSender() { adsi_tx_free(tx_); }

void CidSender::schedule(CidStandard standard, const std::uint8_t* message, std::size_t len,
                         std::uint64_t at, bool corrupt)
{
    corrupt_ = corrupt && standard != CidStandard::Dtmf;
    sending_ = false;
    adsi_tx_init(tx_, standard == CidStandard::Dtmf      ? ADSI_STANDARD_CLIP_DTMF
                      : standard == CidStandard::Bell202 ? ADSI_STANDARD_CLASS
                                                         : ADSI_STANDARD_CLIP);
    len_ = std::min(len, msg_.size());
    std::memcpy(msg_.data(), message, len_);
    at_ = at;
    pending_ = len_ > 0;
}

CidSender::Outcome CidSender::process(float* acc, int n, std::uint64_t now)
{
    Outcome o;
    int from = 0;  // the first sample of the block that sounds
    if (pending_ && now + static_cast<std::uint64_t>(n) > at_) {
        // It starts at its own sample, not at the block's: the 500 ms after
        // the first ring is a minimum, to the sample.
        from = at_ > now ? static_cast<int>(at_ - now) : 0;
        pending_ = false;
        sending_ = true;
        o.started = true;
        o.startedAt = from;
        adsi_tx_put_message(tx_, msg_.data(), static_cast<int>(len_));
        // The message as it goes out ends in its checksum.
        if (corrupt_ && tx_->msg_len > 0)
            tx_->msg[tx_->msg_len - 1] ^= 0x5A;
    }
    if (!sending_)
        return o;
    o.sounded = true;
    PcmBlock tmp{};
    const int got = adsi_tx(tx_, tmp.data(), n - from);
    for (int i = 0; i < got; ++i)
        acc[from + i] += tmp[static_cast<std::size_t>(i)];
    if (got < n - from) {
        sending_ = false;
        o.endedAfter = from + std::max(got, 0);
    }
    return o;
}

}  // namespace qzbox
