#include "CallForm.h"

#include "ProtocolValues.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

namespace {

struct Preset {
    QString shown;
    const char* word;
};
const Preset kNumberPresets[] = {{QStringLiteral("私人号码"), "private"}, {QStringLiteral("号码不可用"), "unavailable"}};

}  // namespace

CallForm::CallForm(int line, QWidget* parent)
    : QWidget(parent),
      line_(line),
      number_(new QComboBox(this)),
      name_(new QLineEdit(this)),
      standard_(new QComboBox(this)),
      now_(new QCheckBox(QStringLiteral("现在"), this)),
      time_(new QDateTimeEdit(QDateTime::currentDateTime(), this)),
      count_(new QSpinBox(this)) {
    number_->setObjectName("callNumber");
    number_->setEditable(true);
    number_->addItem(QStringLiteral("13800138000"));
    for (const Preset& p : kNumberPresets) number_->addItem(p.shown, QString::fromLatin1(p.word));
    number_->setInsertPolicy(QComboBox::NoInsert);
    name_->setObjectName("callName");
    name_->setPlaceholderText(QStringLiteral("可不填"));
    standard_->setObjectName("callStandard");
    standard_->addItem(QStringLiteral("Bell 202"), QStringLiteral("bell202"));
    standard_->addItem(QStringLiteral("V.23"), QStringLiteral("v23"));
    standard_->addItem(QStringLiteral("DTMF"), QStringLiteral("dtmf"));
    now_->setObjectName("callNow");
    now_->setChecked(true);
    time_->setObjectName("callTime");
    time_->setDisplayFormat(QStringLiteral("MM-dd HH:mm"));
    time_->setEnabled(false);
    count_->setObjectName("callCount");
    count_->setRange(0, 100);
    count_->setValue(2);
    count_->setSpecialValueText(QStringLiteral("直到接听"));

    auto* timeRow = new QHBoxLayout;
    timeRow->addWidget(now_);
    timeRow->addWidget(time_, 1);
    auto* call = new QPushButton(QStringLiteral("来电(&C)"), this);
    call->setObjectName("call");

    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("号码"), number_);
    form->addRow(QStringLiteral("姓名"), name_);
    form->addRow(QStringLiteral("制式"), standard_);
    form->addRow(QStringLiteral("时间"), timeRow);
    form->addRow(QStringLiteral("振铃次数"), count_);
    form->addRow(call);

    // DTMF caller identity carries no name.
    connect(standard_, &QComboBox::currentIndexChanged, this,
            [this] { name_->setEnabled(standard_->currentData().toString() != "dtmf"); });
    connect(now_, &QCheckBox::toggled, time_, [this](bool now) { time_->setEnabled(!now); });
    connect(call, &QPushButton::clicked, this, [this] { emit command(commandLine()); });
}

QString CallForm::number() const {
    const QString shown = number_->currentText().trimmed();
    for (const Preset& p : kNumberPresets) {
        if (shown == p.shown) return QString::fromLatin1(p.word);
    }
    return shown;
}

QString CallForm::time() const {
    const QDateTime at = now_->isChecked() ? QDateTime::currentDateTime() : time_->dateTime();
    return at.toString(QStringLiteral("MMddHHmm"));
}

QString CallForm::commandLine() const {
    QString line = QStringLiteral("call %1 %2 %3 %4 %5")
                       .arg(line_)
                       .arg(standard_->currentData().toString())
                       .arg(count_->value())
                       .arg(time(), QString::fromStdString(qzbox::protocol::quote(number().toStdString())));
    const QString name = name_->text();
    if (name_->isEnabled() && !name.isEmpty()) {
        line += ' ' + QString::fromStdString(qzbox::protocol::quote(name.toStdString()));
    }
    return line;
}
