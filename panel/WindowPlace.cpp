// SPDX-License-Identifier: Apache-2.0
#include "WindowPlace.h"

#include <QEvent>
#include <QSettings>
#include <QWidget>

// Saving hangs on an event filter, so the window's own class needs no code for it. A missing key
// restores nothing.
WindowPlace::WindowPlace(QWidget* window, QSettings* settings) : QObject(window), window_(window), settings_(settings) {
    const QVariant saved = settings_->value(kKey);
    if (saved.typeId() == QMetaType::QByteArray) window_->restoreGeometry(saved.toByteArray());
    window_->installEventFilter(this);
}

bool WindowPlace::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Close) {
        settings_->setValue(kKey, window_->saveGeometry());
        // Written to the file now, not at a later event loop turn.
        settings_->sync();
    }
    return QObject::eventFilter(watched, event);
}
