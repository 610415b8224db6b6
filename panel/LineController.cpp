// SPDX-License-Identifier: Apache-2.0
#include "LineController.h"

#include "ProtocolValues.h"

#include <QFileInfo>
#include <QStringList>

namespace {

// A line break would end the command early and start another: a value
// holding any control character but a tab is never sent.
bool fitsOnALine(const QString& value) {
    // Passes an empty value and everything beyond ASCII, so Chinese text goes through. "Li\tWei"
    // passes; "Li\nWei" fails at the line feed (0x0a).
    for (const QChar c : value) {
        if ((c.unicode() < 0x20 && c != QLatin1Char('\t')) || c.unicode() == 0x7f) return false;
    }
    return true;
}

// Goes through UTF-8 in both directions, so characters beyond ASCII survive the trip through
// std::string.
QString word(const QString& value) { return QString::fromStdString(qzbox::protocol::quote(value.toStdString())); }

// Up to ten significant digits with no trailing zeros, and a dot as decimal point in every locale:
// 440.0 gives "440", -10.5 gives "-10.5".
QString number(double value) { return QString::number(value, 'g', 10); }

// The switch has no default, so a compiler can warn when a standard is added without a word here.
// The return after it covers a value outside the enumerators.
const char* standardWord(CallRequest::Standard s) {
    switch (s) {
    case CallRequest::Standard::Bell202: return "bell202";
    case CallRequest::Standard::V23: return "v23";
    case CallRequest::Standard::Dtmf: return "dtmf";
    }
    return "bell202";
}

}  // namespace

LineController::LineController(int line, QObject* parent) : QObject(parent), line_(line) {}

// Builds verb, line number, then the arguments, joined by single spaces. Only the arguments are
// checked and quoted; the verbs are literals from this file. The command is emitted after the last
// argument has passed, so a bad one means that no part of it goes out.
void LineController::send(const QString& verb, const QStringList& arguments) {
    QStringList words{verb, QString::number(line_)};
    for (const QString& a : arguments) {
        if (!fitsOnALine(a)) {
            emit refused(verb, QStringLiteral("a value holds a control character: nothing was sent"));
            return;
        }
        words << word(a);
    }
    emit command(words.join(QLatin1Char(' ')));
}

void LineController::plug() { send(QStringLiteral("plug"), {}); }
void LineController::unplug() { send(QStringLiteral("unplug"), {}); }
void LineController::offHook() { send(QStringLiteral("offhook"), {}); }
void LineController::onHook() { send(QStringLiteral("onhook"), {}); }

void LineController::ring(int rings, int onMs, int offMs) {
    send(QStringLiteral("ring"), {QString::number(rings), QString::number(onMs), QString::number(offMs)});
}

// Shares its verb with ring(): the word "stop" stands where the count of rings would be.
void LineController::stopRing() { send(QStringLiteral("ring"), {QStringLiteral("stop")}); }

// The arguments are positional: standard, rings, time, number and, last, an optional name. A
// withheld number is replaced by a word in the same position, so whatever follows keeps its place.
void LineController::call(const CallRequest& r) {
    // Hides the helper number() for the rest of this method; integers here use QString::number.
    QString number;
    switch (r.withheld) {
    case CallRequest::Withheld::Private: number = QStringLiteral("private"); break;
    case CallRequest::Withheld::Unavailable: number = QStringLiteral("unavailable"); break;
    case CallRequest::Withheld::No: number = r.number.trimmed(); break;
    }
    // A missing time is sent as "-" to hold its position. A time of 5 March, 14:07 becomes
    // "03051407": no year and no seconds.
    QStringList args{QString::fromLatin1(standardWord(r.standard)), QString::number(r.rings),
                     r.time ? r.time->toString(QStringLiteral("MMddHHmm")) : QStringLiteral("-"), number};
    // A name is dropped for DTMF even when the request has one. Being last, it can be left out
    // without moving another argument.
    if (r.standard != CallRequest::Standard::Dtmf && !r.name.isEmpty()) args << r.name;
    send(QStringLiteral("call"), args);
}

void LineController::dial(const QString& keys, int toneMs, int pauseMs) {
    send(QStringLiteral("dial"), {keys, QString::number(toneMs), QString::number(pauseMs)});
}

void LineController::tone(double hz, int ms, double dbm0) {
    send(QStringLiteral("tone"), {number(hz), QString::number(ms), number(dbm0)});
}

// A relative path is resolved against this process's working directory, which need not be that of
// the process reading the command. Whether the file exists is not checked here.
void LineController::play(const QString& path) { send(QStringLiteral("play"), {QFileInfo(path).absoluteFilePath()}); }

void LineController::noise(double dbm0) { send(QStringLiteral("noise"), {number(dbm0)}); }
void LineController::noiseOff() { send(QStringLiteral("noise"), {QStringLiteral("off")}); }
void LineController::quiet() { send(QStringLiteral("quiet"), {}); }
void LineController::hangUp() { send(QStringLiteral("hangup"), {}); }
void LineController::profile(const QString& name) { send(QStringLiteral("profile"), {name}); }
