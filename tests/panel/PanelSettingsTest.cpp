// SPDX-License-Identifier: Apache-2.0
// What qzlines keeps and finds around it: its window's size and place in a
// settings file (here a temporary one), where the far-end file dialog opens,
// and Qt's own texts in Chinese when the system has them.
#include "FarEndControls.h"
#include "QtChinese.h"
#include "TempFolder.h"
#include "WindowPlace.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QScreen>
#include <QSettings>
#include <QTranslator>
#include <QWidget>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

namespace {

class PanelSettings : public ::testing::Test {
protected:
    // A window as qzlines makes one: its default size, then what was kept.
    std::unique_ptr<QWidget> window() {
        auto w = std::make_unique<QWidget>();
        w->resize(1000, 820);
        new WindowPlace(w.get(), &settings);
        w->show();
        return w;
    }

    TempFolder folder;
    QSettings settings{QString::fromStdString(folder / "qzlines.ini"), QSettings::IniFormat};
};

TEST_F(PanelSettings, SizeAndPlaceComeBackAsTheyWereLeft) {
    auto first = window();
    first->setGeometry(60, 40, 700, 500);
    first->close();
    ASSERT_TRUE(QFile::exists(QString::fromStdString(folder / "qzlines.ini")));

    auto second = window();
    EXPECT_EQ(second->geometry(), QRect(60, 40, 700, 500));
}

TEST_F(PanelSettings, AKeptValueThatIsNoGeometryLeavesTheDefault) {
    const QVariant values[] = {QByteArray("not a geometry"), QByteArray(), QStringLiteral("800x600"), 42};
    for (const QVariant& v : values) {
        SCOPED_TRACE(v.toString().toStdString());
        settings.setValue(WindowPlace::kKey, v);
        EXPECT_EQ(window()->size(), QSize(1000, 820));
    }
}

TEST_F(PanelSettings, APlaceOffTheScreenComesBackOnIt) {
    auto first = window();
    first->setGeometry(30000, 30000, 700, 500);
    first->close();
    auto second = window();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(screen.intersects(second->geometry())) << second->x() << "," << second->y();
}

struct FolderCase {
    const char* what;
    const char* lastChosen;  // under the temporary folder; empty: none
    const char* program;     // under the temporary folder
    const char* expected;    // under the temporary folder; "~": home
};

TEST(FarEndDialog, OpensWhereAFileIsLikelyToBe) {
    TempFolder t;
    QDir root(QString::fromStdString(t.path().string()));
    root.mkpath("bin/Record");
    root.mkpath("music");
    root.mkpath("nobin");
    root.mkpath("filebin");
    std::ofstream(t / "filebin/Record") << "a file, not a folder";
    // clang-format off
    const FolderCase cases[] = {
        {"the last file's folder", "music/far.wav", "bin", "music"},
        {"its folder gone: the recordings", "gone/far.wav", "bin", "bin/Record"},
        {"nothing chosen yet: the recordings", "", "bin", "bin/Record"},
        {"no recordings: home", "", "nobin", "~"},
        {"Record a file: home", "", "filebin", "~"},
    };
    // clang-format on
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.what);
        const QString last = *c.lastChosen ? root.filePath(c.lastChosen) : QString();
        const QString expected = QString(c.expected) == "~" ? QDir::homePath() : root.filePath(c.expected);
        EXPECT_EQ(FarEndControls::dialogFolder(last, root.filePath(c.program)).toStdString(), expected.toStdString());
    }
}

TEST(QtTexts, InChineseWhenTheSystemHasThem) {
    const bool installed =
        QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_zh_CN.qm"));
    QTranslator* translator = installQtChinese(*QCoreApplication::instance());
    ASSERT_EQ(translator != nullptr, installed);
    if (!installed) return;
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
    QCoreApplication::removeTranslator(translator);
    delete translator;
}

}  // namespace
