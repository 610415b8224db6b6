// SPDX-License-Identifier: Apache-2.0
#pragma once
// How caller ID goes down a line: one type for the core, which sends and
// detects it, and for the protocol, which names it (bell202, v23, dtmf).

namespace qzbox {

enum class CidStandard { Bell202, V23, Dtmf };

}  // namespace qzbox
