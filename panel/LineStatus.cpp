// SPDX-License-Identifier: Apache-2.0
#include "LineStatus.h"

#include <QFileInfo>
#include <QStringList>

#include <string>

LineStatus LineStatus::ofLine(const qzbox::Json& state, int line) {
    return fromJson(qzbox::field(state, "lines/" + std::to_string(line)));
}

LineStatus LineStatus::fromJson(const qzbox::Json& o) {
    using qzbox::field;
    using qzbox::isTrue;
    const auto qtext = [](const qzbox::Json& v) { return QString::fromStdString(qzbox::text(v)); };
    LineStatus s;
    // Only an explicit false counts as unplugged; a missing or non-boolean value leaves the line
    // plugged.
    s.plugged = !field(o, "plugged").is_boolean() || isTrue(field(o, "plugged"));
    s.offHook = qzbox::text(field(o, "hook")) == "off";
    s.ringing = isTrue(field(o, "ringing"));
    s.ringActive = isTrue(field(o, "ring_active"));
    s.playing = field(o, "playing").is_object();
    // Left without a value when there is no recording, so a recording at 0 seconds still differs
    // from none.
    if (const qzbox::Json& rec = field(o, "recording"); rec.is_object()) {
        s.recordingSeconds = qzbox::number(field(rec, "seconds"));
    }
    s.monitored = isTrue(field(o, "monitored"));
    s.keysArmed = isTrue(field(o, "keys/armed"));
    s.callerIdArmed = isTrue(field(o, "caller_ids/armed"));
    s.profile = qtext(field(o, "profile"));

    const qzbox::Json& far = field(o, "far_end");
    // Parts are added in a fixed order, so the same state gives the same text and SaidStatuses
    // sees no change. A 425 Hz tone with noise at -60 gives "音调 425 Hz，噪声 -60 dBm0".
    QStringList parts;
    if (const qzbox::Json& file = field(far, "file"); file.is_string()) {
        parts << QStringLiteral("放音 %1").arg(QFileInfo(qtext(file)).fileName());
    }
    if (const qzbox::Json& tone = field(far, "tone"); tone.is_object()) {
        parts << QStringLiteral("音调 %1 Hz").arg(qzbox::number(field(tone, "hz")));
    }
    if (isTrue(field(far, "busy"))) parts << QStringLiteral("忙音");
    const std::string network = qzbox::text(field(far, "network_tone"));
    if (network == "dial") parts << QStringLiteral("拨号音");
    if (network == "ringback") parts << QStringLiteral("回铃音");
    if (network == "congestion") parts << QStringLiteral("拥塞音");
    if (const qzbox::Json& noise = field(far, "noise_dbm0"); noise.is_number()) {
        parts << QStringLiteral("噪声 %1 dBm0").arg(qzbox::number(noise));
    }
    const QString cid = qtext(field(far, "caller_id"));
    if (cid == "sending") parts << QStringLiteral("正在发送来电号码");
    if (cid == "waiting") parts << QStringLiteral("来电号码待发送");
    s.farEnd = parts.join(QStringLiteral("，"));
    return s;
}
