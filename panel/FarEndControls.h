#pragma once
// What the far end sends: a sound file, a tone, line noise; silencing it and
// hanging up.

#include <QWidget>

class QDoubleSpinBox;
class QSpinBox;

class FarEndControls final : public QWidget {
    Q_OBJECT
public:
    explicit FarEndControls(int line, QWidget* parent = nullptr);

    // play for a file chosen or dropped on a line (1 or 2); path absolute.
    static QString playLine(int line, const QString& path);

signals:
    void command(const QString& line);

private:
    void choose();

    int line_;
    QSpinBox* toneHz_;
    QDoubleSpinBox* toneDbm0_;
    QSpinBox* toneMs_;
    QDoubleSpinBox* noiseDbm0_;
};
