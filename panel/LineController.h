// SPDX-License-Identifier: Apache-2.0
#pragma once
// What a person can do to one line, as typed intents; each becomes one
// protocol command here and nowhere else. Commands go out as command(); a
// value that cannot be put on the wire (a control character in a name or a
// path) goes nowhere and comes back as refused().

#include "CallRequest.h"

#include <QObject>
#include <QString>

class LineController final : public QObject {
    Q_OBJECT
public:
    // line: 1 or 2, as on the wire.
    explicit LineController(int line, QObject* parent = nullptr);

    int line() const { return line_; }

    void plug();
    void unplug();
    void offHook();
    void onHook();
    // rings: 0 until answered; the cadence's on and off lengths in ms.
    void ring(int rings, int onMs, int offMs);
    void stopRing();
    void call(const CallRequest& request);
    // keys: 0-9 * # A-D; each key's tone and the pause after it in ms.
    void dial(const QString& keys, int toneMs, int pauseMs);
    // The far end: a tone, a sound file (made absolute), line noise.
    void tone(double hz, int ms, double dbm0);
    void play(const QString& path);
    void noise(double dbm0);
    void noiseOff();
    void quiet();
    void hangUp();
    // The line's country (cn, us, uk, de, nl): its ring, caller ID and tones.
    void profile(const QString& name);

signals:
    void command(const QString& line);
    void refused(const QString& what, const QString& why);

private:
    void send(const QString& verb, const QStringList& arguments);

    int line_;
};
