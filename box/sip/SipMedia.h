// SPDX-License-Identifier: Apache-2.0
#pragma once
// A call's media over libre: its RTP socket and its SDP session (offer and
// answer as RFC 3264 has them, G.711 by static payload number or by name),
// the far end's audio for the line and the line's audio for the far end.
// The line's audio leaves as it is made: the device thread's block wakes the
// loop through an eventfd, so each 20 ms frame is sent as soon as it exists.
// With SRTP (RFC 4568 SDES keys in the SDP, RFC 3711 packets) every RTP
// packet sent is encrypted and every one received authenticated and
// decrypted; one that fails is dropped and counted.
// Made, used and freed on the loop thread; the source and sink it hands out
// are used on the device thread.

#include "LineSettings.h"
#include "Ports.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct sa;
struct mbuf;
struct sdp_session;
struct sdp_media;
struct rtp_header;

namespace qzbox::sip {

class SipMedia final {
public:
    // A socket on local's address (any free port from 16384) and a session
    // offering PCMU, PCMA and telephone-event; null with why when either
    // fails. srtp: off offers RTP/AVP and refuses offers of RTP/SAVP; offer
    // offers RTP/AVP with a key and takes SRTP or plain RTP as offered or
    // answered; require offers and takes RTP/SAVP with a key only.
    static std::unique_ptr<SipMedia> open(const ::sa& local, LineSettings::Srtp srtp, std::string& why);
    ~SipMedia();
    SipMedia(const SipMedia&) = delete;
    SipMedia& operator=(const SipMedia&) = delete;

    // Offer/answer. Each returns 0 or an errno-style code (the session is
    // then refused with 488); an offer or answer that leaves no codec both
    // speak is refused. A re-INVITE's new address, port and direction apply
    // at once.
    int takeOffer(::mbuf* body);
    int takeAnswer(::mbuf* body);
    int encode(::mbuf** out, bool offer);
    bool negotiated() const { return negotiated_; }
    // The address the call's signalling comes from: media from that host is
    // taken too, until the first packet fixes where it comes from.
    void signalledFrom(const ::sa& host);
    // The far end's media address, "HOST:PORT" (empty before negotiation).
    std::string remoteText() const;
    // The session negotiated is SRTP.
    bool encrypted() const;
    // Packets from the far end dropped because they failed SRTP's
    // authentication (or replayed one already taken).
    std::uint64_t srtpDropped() const;

    // The far end's audio, from now on, as the line hears it.
    std::unique_ptr<SampleSource> farEndAudio();
    // What the line sends (valid until this media goes).
    SampleSink* nearEndAudio();
    // Packets from the far end are heard (early media, or the call up).
    void hear(bool on) { hearing_ = on; }
    // A key dialled on the handset while the call is up (its tone begins),
    // and the end of the last key's tone.
    void sendKey(char key);
    void keysDone();
    // A key the far end sent by INFO, played on the line for ms.
    void playKey(char key, int ms);
    // Called on the loop at each frame the line made (20 ms while the call
    // is live): the line's handset is looked at then.
    void onFrame(std::function<void()> f) { onFrame_ = std::move(f); }

    // For its libre handlers: a packet from the far end; the line's frames
    // are ready to go.
    void received(const ::sa* src, const ::rtp_header* hdr, ::mbuf* mb);
    void frameReady();
    // A datagram as it came, before its RTP header is read: true when it
    // is dropped.
    bool unprotect(const ::sa* src, ::mbuf* mb);

    struct Impl;

private:
    SipMedia();
    int chooseCodec(bool answering);

    std::unique_ptr<Impl> impl_;
    bool negotiated_ = false;
    bool hearing_ = false;
    std::function<void()> onFrame_;
};

}  // namespace qzbox::sip
