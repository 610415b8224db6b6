// SPDX-License-Identifier: Apache-2.0
#include "BoxEvent.h"

#include "ProtocolValues.h"

#include <charconv>
#include <cmath>

namespace qzbox {

// Reads an EVENT line word by word into its fields, and splits the detail on request. The words
// must be taken in line order, and a ValueError on the way gives an empty result.
std::optional<BoxEvent> BoxEvent::parse(std::string_view text) {
    try {
        protocol::Words w(text);
        if (w.next() != "EVENT") return std::nullopt;
        BoxEvent e;
        e.at = w.need("MS");
        const auto [end, ec] = std::from_chars(e.at.data(), e.at.data() + e.at.size(), e.ms);
        // The whole word must be a number, so "12x" is refused; from_chars also accepts "inf" and
        // "nan", hence isfinite.
        if (ec != std::errc{} || end != e.at.data() + e.at.size() || !std::isfinite(e.ms)) return std::nullopt;
        const std::string line = w.need("LINE");
        if (line == "1" || line == "2") {
            e.line = line[0] - '1';
        } else if (line != "-") {
            return std::nullopt;
        }
        e.kind = w.need("KIND");
        e.detail = w.next();
        return e;
    } catch (const protocol::ValueError&) {
        return std::nullopt;
    }
}

std::vector<std::string> BoxEvent::detailFields() const {
    std::vector<std::string> out;
    // No detail gives no fields, while an empty detail gives one empty field.
    if (!detail) return out;
    std::size_t from = 0;
    for (std::size_t tab; (tab = detail->find('\t', from)) != std::string::npos; from = tab + 1) {
        out.push_back(detail->substr(from, tab - from));
    }
    out.push_back(detail->substr(from));
    return out;
}

}  // namespace qzbox
