// SPDX-License-Identifier: Apache-2.0
#pragma once
// Keeps a window's size and place in settings: put back when made, written
// when the window closes. A value that does not read as a geometry (an old
// or damaged file) leaves the window as it was made.

#include <QObject>

class QSettings;
class QWidget;

class WindowPlace final : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kKey = "window/geometry";

    // settings must outlive this.
    WindowPlace(QWidget* window, QSettings* settings);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* window_;
    QSettings* settings_;
};
