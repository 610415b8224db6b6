#pragma once
// A call with caller identity: number (or the withheld and unavailable
// presets), name, standard, time and rings.

#include <QWidget>

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLineEdit;
class QSpinBox;

class CallForm final : public QWidget {
    Q_OBJECT
public:
    explicit CallForm(int line, QWidget* parent = nullptr);

    // The call line the form holds now; the time, when left at now, is now.
    QString commandLine() const;

signals:
    void command(const QString& line);

private:
    QString number() const;
    QString time() const;

    int line_;
    QComboBox* number_;
    QLineEdit* name_;
    QComboBox* standard_;
    QCheckBox* now_;
    QDateTimeEdit* time_;
    QSpinBox* count_;
};
