// SPDX-License-Identifier: Apache-2.0
#include "LineStatus.h"

#include <QFileInfo>
#include <QStringList>

LineStatus LineStatus::fromJson(const QJsonObject& o) {
    LineStatus s;
    s.plugged = o.value("plugged").toBool(true);
    s.offHook = o.value("hook").toString() == "off";
    s.ringing = o.value("ringing").toBool();
    s.ringActive = o.value("ring_active").toBool();
    s.playing = o.value("playing").isObject();
    if (const QJsonValue rec = o.value("recording"); rec.isObject()) {
        s.recordingSeconds = rec.toObject().value("seconds").toDouble();
    }
    s.monitored = o.value("monitored").toBool();
    s.keysArmed = o.value("keys").toObject().value("armed").toBool();
    s.callerIdArmed = o.value("caller_ids").toObject().value("armed").toBool();
    s.profile = o.value("profile").toString();

    const QJsonObject far = o.value("far_end").toObject();
    QStringList parts;
    if (const QJsonValue file = far.value("file"); file.isString()) {
        parts << QStringLiteral("放音 %1").arg(QFileInfo(file.toString()).fileName());
    }
    if (const QJsonValue tone = far.value("tone"); tone.isObject()) {
        parts << QStringLiteral("音调 %1 Hz").arg(tone.toObject().value("hz").toDouble());
    }
    if (far.value("busy").toBool()) parts << QStringLiteral("忙音");
    const QString network = far.value("network_tone").toString();
    if (network == "dial") parts << QStringLiteral("拨号音");
    if (network == "ringback") parts << QStringLiteral("回铃音");
    if (network == "congestion") parts << QStringLiteral("拥塞音");
    if (const QJsonValue noise = far.value("noise_dbm0"); noise.isDouble()) {
        parts << QStringLiteral("噪声 %1 dBm0").arg(noise.toDouble());
    }
    const QString cid = far.value("caller_id").toString();
    if (cid == "sending") parts << QStringLiteral("正在发送来电号码");
    if (cid == "waiting") parts << QStringLiteral("来电号码待发送");
    s.farEnd = parts.join(QStringLiteral("，"));
    return s;
}
