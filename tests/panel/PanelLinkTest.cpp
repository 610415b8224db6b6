// The panel without a box, finding one when it opens and losing it when it
// closes.
#include "PanelFixture.h"

#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

namespace {

using PanelLink = PanelTest;

const QString kNoBox = QStringLiteral("no box is open: start the console and press 启动硬件");

TEST_F(PanelLink, SaysSoWithoutABoxAndConnectsWhenOneOpens) {
    makePanel();
    QLabel* banner = panel->banner();
    ASSERT_TRUE(waitFor([&] { return banner->text() == kNoBox; })) << banner->text().toStdString();
    EXPECT_FALSE(panel->link()->isOpen());
    EXPECT_FALSE(panel->column(0)->tabs()->isEnabled());

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(Qz_InitialCard(0, 0, 0), 1);
        EXPECT_TRUE(waitFor([&] { return panel->link()->isOpen() && banner->text() != kNoBox; }));
        EXPECT_TRUE(panel->column(0)->tabs()->isEnabled());
        ASSERT_EQ(Qz_ReleaseCard(), 1);
        EXPECT_TRUE(waitFor([&] { return !panel->link()->isOpen() && banner->text() == kNoBox; }))
            << banner->text().toStdString();
    }
}

// Without a box, so that nothing but painting and the tabs builds them.
TEST_F(PanelLink, PagesBehindTheTabsAreBuiltOnceSoonAfterTheWindowShows) {
    makePanel();
    for (int line = 0; line < 2; ++line) {
        LineColumn* column = panel->column(line);
        EXPECT_TRUE(waitFor([&] { return column->findChild<QPushButton*>("key1") != nullptr; })) << line;
        column->tabs()->setCurrentIndex(2);  // the keypad
        column->tabs()->setCurrentIndex(0);
        EXPECT_EQ(column->findChildren<QPushButton*>("key1").size(), 1) << line;
        EXPECT_EQ(column->findChildren<QWidget*>("toneHz").size(), 1) << line;
    }
}

}  // namespace
