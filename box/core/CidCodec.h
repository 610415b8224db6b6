// SPDX-License-Identifier: Apache-2.0
#pragma once
// Caller identity messages as they cross the line: building them for the
// transmitter and reading what a receiver hands over. Texts are code page 936.

#include "BoxCore.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qzbox {

// Number-field texts for an absent caller number (code page 936 bytes):
// 'P' (private / presentation restricted) gives "私人号码", 'O'
// (unavailable / out of area) gives "号码不可用".
std::string absencePrivateText();
std::string absenceUnavailableText();

// The longest prefix of a code page 936 text that fits with its NUL in
// `bufferSize` bytes, never ending inside a double- or four-byte character.
std::string fitCp936(std::string_view text, std::size_t bufferSize);
// Writes fitCp936(text, size) and a NUL to buf; does nothing for null or 0.
void copyCp936(std::string_view text, char* buf, std::size_t size);

// "MMDDHHMM" for the box's own clock: 01-01 00:00 plus `samples` of 8 kHz.
std::string clockStamp(std::uint64_t samples);
// "MMDDHHMM" -> "MM-DD HH:MM"; empty when the text is not 8 digits.
std::string formatStamp(std::string_view mmddhhmm);

// How much of a caller a line's standard carries: digits of the number,
// bytes of the name (longer ones are cut).
struct CidLimits {
    std::size_t numberDigits = 20;
    std::size_t nameBytes = 64;
};

// An FSK message (type, length, fields; no checksum: the transmitter adds
// it). On Bell 202, SDMF when there is a number and no name; MDMF otherwise,
// and always on V.23, whose standard has no SDMF. A number of "P" means
// private, "O" or empty unavailable.
std::size_t buildFskMessage(const CallerId& id, std::string_view stamp, std::uint8_t* out, std::size_t capacity,
                            CidStandard standard = CidStandard::Bell202, CidLimits limits = {});
// The DTMF form: "A<number>C", "B10C" private, "B00C" unavailable.
std::string buildDtmfMessage(const CallerId& id, CidLimits limits = {});

// Decodes a checked FSK message (type, length, body) or a DTMF message of
// one of these shapes, refusing anything else: "A<digits>C", "A<digits>#",
// "D<digits>C", "D<digits>#", "<digits>#"; "B10C" or "D1#" private; "B00C",
// "D2#" or "D3#" unavailable. `stamp` stands for the time when the message
// has none.
std::optional<CallerId> parseFskMessage(const std::uint8_t* msg, std::size_t len, std::string_view stamp);
std::optional<CallerId> parseDtmfMessage(std::string_view msg, std::string_view stamp);

}  // namespace qzbox
