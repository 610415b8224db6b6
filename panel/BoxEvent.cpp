// SPDX-License-Identifier: Apache-2.0
#include "BoxEvent.h"

#include "ProtocolValues.h"

#include <charconv>

// Reads one line word by word through a single reader, so the calls must keep the order of the
// fields; a wrong first word, an unusable value or a ValueError gives nothing.
std::optional<BoxEvent> BoxEvent::parse(std::string_view text) {
    try {
        qzbox::protocol::Words w(text);
        if (w.next() != "EVENT") return std::nullopt;
        BoxEvent e;
        const std::string ms = w.need("MS");
        if (std::from_chars(ms.data(), ms.data() + ms.size(), e.ms).ec != std::errc{}) return std::nullopt;
        const std::string line = w.need("LINE");
        if (line == "1" || line == "2") {
            // "2" becomes 1, while "-" keeps the default -1.
            e.line = line[0] - '1';
        } else if (line != "-") {
            return std::nullopt;
        }
        e.kind = QString::fromStdString(w.need("KIND"));
        if (const auto detail = w.next()) e.detail = QString::fromStdString(*detail);
        return e;
    } catch (const qzbox::protocol::ValueError&) {
        return std::nullopt;
    }
}
