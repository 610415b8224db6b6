// SPDX-License-Identifier: Apache-2.0
// What the console keeps and finds around it: its window's size and place in
// a settings file (here a temporary one, never the user's), the record folder
// its presses and file dialogs use, and Qt's own texts in Chinese.
#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QSettings>
#include <QTranslator>
#include <QWidget>
#include <filesystem>

#include "ConsoleFixture.h"
#include "MainLayout.h"
#include "TempFolder.h"

using fakeqz::Call;

namespace {

class ConsoleSettings : public ConsoleTest {
protected:
    // A start as qzconsole makes one: the window as laid out, then what was kept.
    std::unique_ptr<TForm1> start() {
        auto f = std::make_unique<TForm1>(nullptr);
        f->KeepPlaceIn(&settings);
        f->Show();
        return f;
    }
    static QRect laidOut() {
        const mainlayout::Window& w = mainlayout::window();
        return {w.left, w.top, w.width, w.height};
    }

    TempFolder folder;
    QSettings settings{QString::fromStdString(folder / "qzconsole.ini"), QSettings::IniFormat};
};

}  // namespace

TEST_F(ConsoleSettings, SizeAndPlaceComeBackAtTheNextStart) {
    auto first = start();
    EXPECT_EQ(first->Widget()->frameGeometry(), laidOut()) << "nothing kept yet";
    first->Widget()->setGeometry(60, 40, 700, 500);  // as the user drags it
    first->Button10->Click();                        // 关闭硬件并退出
    ASSERT_TRUE(QFile::exists(QString::fromStdString(folder / "qzconsole.ini")));
    first.reset();

    auto second = start();
    EXPECT_EQ(second->Widget()->geometry(), QRect(60, 40, 700, 500));
    // The program may still place it.
    second->SetBounds(10, 20, 600, 400);
    EXPECT_EQ(second->Widget()->frameGeometry(), QRect(10, 20, 600, 400));
}

TEST_F(ConsoleSettings, AKeptValueThatIsNoGeometryLeavesTheLayout) {
    const QVariant values[] = {QByteArray("not a geometry"), QByteArray(), QStringLiteral("800x600"), 42};
    for (const QVariant& v : values) {
        SCOPED_TRACE(v.toString().toStdString());
        settings.setValue(TForm1::kPlaceKey, v);
        EXPECT_EQ(start()->Widget()->frameGeometry(), laidOut());
    }
}

TEST_F(ConsoleSettings, AWindowNotAskedToKeepItsPlaceWritesNothing) {
    form->Show();
    form->Widget()->setGeometry(60, 40, 700, 500);
    form->Widget()->close();
    EXPECT_EQ(folder.entries(), 0u);
}

TEST_F(ConsoleTest, AGivenRecordFolderTakesThePlaceOfRecordBesideTheProgram) {
    struct Case {
        const char* folder;
        const char* file;
    };
    // clang-format off
    const Case cases[] = {
        {"/srv/录音",   "/srv/录音/111.wav"},
        {"/srv/录音//", "/srv/录音/111.wav"},
        {"/",           "/111.wav"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        fakeqz::reset();
        fakeqz::script("Qz_StartRecordFile", {1});
        fakeqz::script("Qz_StartPlayFile", {1});
        form->RecordFolder = cp(c.folder);
        form->Memo1->Lines->Clear();
        form->Button11->Click();  // 开始录音
        form->Button7->Click();   // 开始放音
        const std::vector<Call> calls = {{"Qz_StartRecordFile", {0, 0}, {cp(c.file)}},
                                         {"Qz_StartPlayFile", {0, 0, 0}, {cp(c.file)}}};
        EXPECT_EQ(fakeqz::journal(), calls);
        EXPECT_EQ(log(), (std::vector<std::string>{"第1路录音成功" + std::string(c.file), "第1路放音成功"}));
    }
}

TEST_F(ConsoleTest, TheFileDialogsOpenInTheRecordFolder) {
    const std::string beside = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "Record").string();
    std::vector<std::string> openedIn;
    TOpenDialog::ExecuteHook = [&](TOpenDialog& d) {
        openedIn.push_back(utf8(d.InitialPath()));
        return false;
    };
    form->Button13->Click();  // 打开文件
    form->Button15->Click();  // 保存文件
    form->RecordFolder = cp("/srv/录音");
    form->Button13->Click();
    form->SaveDialog->FileName = cp("转换.wav");  // a name alone goes into the folder
    form->Button15->Click();
    form->SaveDialog->FileName = cp("/tmp/上次.wav");  // a full path, as a confirmed dialog leaves it
    form->Button15->Click();
    EXPECT_EQ(openedIn, (std::vector<std::string>{beside, beside, "/srv/录音", "/srv/录音/转换.wav", "/tmp/上次.wav"}));
}

TEST(QtTexts, InChineseWhenTheSystemHasThem) {
    const bool installed =
        QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_zh_CN.qm"));
    QTranslator* translator = Application->InstallQtChinese();
    ASSERT_EQ(translator != nullptr, installed);
    if (!installed) return;
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
    QCoreApplication::removeTranslator(translator);
    delete translator;
}
