// SPDX-License-Identifier: Apache-2.0
// Both halves of a call in one process, as scripts/run.sh puts them side by
// side: a call clicked on the line panel shows up in the console's log.
#include "ConsoleBoxFixture.h"

#include <QComboBox>
#include <QSpinBox>
#include <QTabWidget>

#include "LineColumn.h"
#include "PanelWindow.h"

namespace {

using ConsoleWithPanel = ConsoleBoxTest;

TEST_F(ConsoleWithPanel, ACallClickedOnThePanelShowsUpInTheConsolesLog) {
    press(form->Button16);  // 来电显示收号
    ASSERT_EQ(lastLine(), "第2路准备收来电号码");

    PanelWindow panel;
    panel.show();
    LineColumn* column = panel.column(1);
    auto* call = column->findChild<QPushButton*>("call");
    ASSERT_NE(call, nullptr);
    ASSERT_TRUE(waitFor([&] { return call->isEnabled(); })) << "the panel finds the console's box";

    column->findChild<QComboBox*>("callNumber")->setCurrentText(QStringLiteral("13912345678"));
    auto* name = column->findChild<QLineEdit*>("callName");
    name->clear();
    for (const QChar ch : QStringLiteral("王五")) {
        QInputMethodEvent composed;
        composed.setCommitString(ch);
        QCoreApplication::sendEvent(name, &composed);
    }
    column->findChild<QSpinBox*>("callCount")->setValue(1);
    column->tabs()->setCurrentIndex(column->tabs()->indexOf(call->parentWidget()));
    const std::size_t from = log().size();
    QTest::mouseClick(call, Qt::LeftButton);

    ASSERT_TRUE(waitFor([&] { return linesFrom(from, "第2路收来电").size() >= 4; })) << dump();
    const auto lines = linesFrom(from, "第2路收来电");
    EXPECT_EQ(lines[2], "第2路收来电号码13912345678");
    EXPECT_EQ(lines[3], "第2路收来电姓名王五");
    EXPECT_TRUE(linesFrom(from, "第1路收来电").empty());
}

}  // namespace
