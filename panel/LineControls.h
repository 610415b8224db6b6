#pragma once
// The line's cable and the handset: plug, unplug, lift, hang up.

#include <QWidget>

class LineControls final : public QWidget {
    Q_OBJECT
public:
    // line: 1 or 2, as on the wire.
    explicit LineControls(int line, QWidget* parent = nullptr);

signals:
    void command(const QString& line);
};
