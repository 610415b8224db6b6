// SPDX-License-Identifier: Apache-2.0
#pragma once
// attach --settings: the settings file, read without waiting on what is not
// a regular file, and the attach line each of its rows sends.

#include <cstddef>
#include <string>
#include <vector>

namespace qzline {

// The file at path when it is a regular file (or a link to one) of at most
// 64 KiB; else false and why. A FIFO, a device or a folder is never opened.
bool readSettings(const std::string& path, std::string& text, std::string& why);

struct SettingsRow {
    std::size_t number;                 // its line in the file, from 1
    std::string request;                // the attach line it sends
    std::string line;                   // its words as sent: LINE
    std::vector<std::string> settings;  // and the rest
};

// The rows of a settings file read from settingsPath: its words quoted, a
// relative file (password-file=, tls-cert=, tls-key=, tls-ca=) made absolute
// from the settings file's own folder (the box
// runs elsewhere). A row that cannot be sent throws UsageError naming it.
std::vector<SettingsRow> attachRequests(const std::string& settingsPath, const std::string& text);

}  // namespace qzline
