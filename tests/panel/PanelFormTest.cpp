// SPDX-License-Identifier: Apache-2.0
// Parts of the panel that are made lighter for its first paint still do
// what they did once they are used: the call form's number list, the far
// end's words.
#include "PanelFixture.h"

#include "LineStatusView.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace {

void expectCompletesAndLists(QComboBox* number) {
    ASSERT_TRUE(number->isEditable());
    QLineEdit* edit = number->lineEdit();
    ASSERT_NE(edit, nullptr);
    ASSERT_NE(edit->completer(), nullptr);
    EXPECT_EQ(edit->completer()->completionMode(), QCompleter::InlineCompletion);
    EXPECT_EQ(edit->completer()->caseSensitivity(), Qt::CaseInsensitive);
    EXPECT_EQ(edit->completer()->model(), number->model());

    edit->clear();
    edit->setFocus();
    QTest::keyClicks(edit, QStringLiteral("138"));
    EXPECT_EQ(edit->text().toStdString(), "13800138000");
    EXPECT_EQ(edit->selectedText().toStdString(), "00138000") << "the completed part, to type over";
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, QStringLiteral("9"));
    EXPECT_EQ(edit->text().toStdString(), "1389") << "no preset starts so";
    EXPECT_EQ(number->currentText().toStdString(), "1389");

    number->showPopup();
    QAbstractItemView* list = number->view();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->isVisible(); }));
    QStringList shown;
    for (int row = 0; row < list->model()->rowCount(); ++row) {
        shown << list->model()->index(row, 0).data().toString();
    }
    EXPECT_EQ(shown.join('|').toStdString(), "13800138000|私人号码|号码不可用");
    number->hidePopup();
}

using PanelForm = OpenBoxTest;

// The number is typed into, completes from the presets as it is typed, and
// opens on its list of presets, on both lines, once the window has shown.
TEST_F(PanelForm, TheNumberCompletesFromItsPresetsAndListsThem) {
    for (int line = 0; line < 2; ++line) {
        SCOPED_TRACE(line);
        ASSERT_TRUE(waitFor([&] { return panel->column(line)->findChild<QPushButton*>("key1") != nullptr; }))
            << "the pages built after the first paint";
        auto* number = panel->column(line)->findChild<QComboBox*>("callNumber");
        ASSERT_NE(number, nullptr);
        expectCompletesAndLists(number);
    }
}

// The far end's words can be selected to be copied once the box has said
// them; before, the field holds a dash.
TEST(PanelStatusView, TheFarEndsWordsCanBeSelected) {
    LineStatusView view;
    view.QWidget::show();
    auto* farEnd = view.findChild<QLabel*>("farEnd");
    ASSERT_NE(farEnd, nullptr);
    EXPECT_EQ(farEnd->text().toStdString(), "—");

    LineStatus s;
    s.farEnd = QStringLiteral("播放 /录音/第 1 路.wav");
    view.show(s);
    const QString shown = QStringLiteral("远端：播放 /录音/第 1 路.wav");
    EXPECT_EQ(farEnd->text(), shown);
    EXPECT_TRUE(farEnd->textInteractionFlags() & Qt::TextSelectableByMouse);
    farEnd->setSelection(3, shown.size() - 3);
    EXPECT_EQ(farEnd->selectedText(), QStringLiteral("播放 /录音/第 1 路.wav"));

    view.show(LineStatus{});
    EXPECT_EQ(farEnd->text().toStdString(), "远端：无");
    EXPECT_TRUE(farEnd->textInteractionFlags() & Qt::TextSelectableByMouse);
}

}  // namespace
