// SPDX-License-Identifier: Apache-2.0
#include "CallForm.h"

#include "LineController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDateTimeEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

namespace {

// Collects what is entered for a call with caller identity and hands it to the line as one
// CallRequest. The constructor builds the fields and ties them together; the widgets themselves
// are the only state. A click on the call button runs request(), which reads the fields at that
// moment, and passes the result to LineController::call. The preset texts link the two halves:
// they are entries of the number box, and request() looks for them again.
struct Preset {
    QString shown;
    CallRequest::Withheld withheld;
};
const Preset kNumberPresets[] = {{QStringLiteral("私人号码"), CallRequest::Withheld::Private},
                                 {QStringLiteral("号码不可用"), CallRequest::Withheld::Unavailable}};

}  // namespace

CallForm::CallForm(LineController* line, QWidget* parent)
    : QWidget(parent),
      number_(new QComboBox(this)),
      name_(new QLineEdit(this)),
      standard_(new QComboBox(this)),
      now_(new QCheckBox(QStringLiteral("现在"), this)),
      time_(new QDateTimeEdit(QDateTime::currentDateTime(), this)),
      count_(new QSpinBox(this)) {
    number_->setObjectName("callNumber");
    // Editable through a line edit of its own: setEditable would also make the
    // list's popup now, before the first paint, rather than when it opens.
    // The line edit comes with a completer that has no list yet (finish()
    // gives it the list), else Qt would make one over the list at once.
    auto* numberEdit = new QLineEdit(number_);
    numberEdit->setPalette(number_->palette());
    numberCompleter_ = new QCompleter(numberEdit);
    numberEdit->setCompleter(numberCompleter_);
    number_->setLineEdit(numberEdit);
    number_->addItem(QStringLiteral("13800138000"));
    for (const Preset& p : kNumberPresets) number_->addItem(p.shown);
    number_->setInsertPolicy(QComboBox::NoInsert);
    name_->setObjectName("callName");
    name_->setPlaceholderText(QStringLiteral("可不填"));
    standard_->setObjectName("callStandard");
    standard_->addItem(QStringLiteral("Bell 202"), static_cast<int>(CallRequest::Standard::Bell202));
    standard_->addItem(QStringLiteral("V.23"), static_cast<int>(CallRequest::Standard::V23));
    standard_->addItem(QStringLiteral("DTMF"), static_cast<int>(CallRequest::Standard::Dtmf));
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
            [this] { name_->setEnabled(standard() != CallRequest::Standard::Dtmf); });
    connect(now_, &QCheckBox::toggled, time_, [this](bool now) { time_->setEnabled(!now); });
    connect(call, &QPushButton::clicked, line, [this, line] { line->call(request()); });
}

void CallForm::finish() {
    if (numberCompleter_->model() != nullptr) return;
    // As Qt sets up an editable list's own completer.
    numberCompleter_->setModel(number_->model());
    numberCompleter_->setCaseSensitivity(Qt::CaseInsensitive);
    numberCompleter_->setCompletionMode(QCompleter::InlineCompletion);
    numberCompleter_->setCompletionColumn(number_->modelColumn());
    number_->setCompleter(numberCompleter_);
}

CallRequest::Standard CallForm::standard() const {
    return static_cast<CallRequest::Standard>(standard_->currentData().toInt());
}

CallRequest CallForm::request() const {
    CallRequest r;
    r.standard = standard();
    r.rings = count_->value();
    // Stays empty while the tick is set, which leaves the time to the box.
    if (!now_->isChecked()) r.time = time_->dateTime();
    r.number = number_->currentText().trimmed();
    // A preset counts by its text, whether picked or typed by hand. The number keeps those words,
    // so readers of the request must look at withheld first.
    for (const Preset& p : kNumberPresets) {
        if (r.number == p.shown) r.withheld = p.withheld;
    }
    // With DTMF the field is disabled but may still hold text, so its state decides, not its
    // content.
    if (name_->isEnabled()) r.name = name_->text();
    return r;
}
