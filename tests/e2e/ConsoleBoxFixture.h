// SPDX-License-Identifier: Apache-2.0
#pragma once
// The console's window against the real box on the real clock. Each test has
// its own socket folder and record folder, so tests run beside each other;
// buttons are pressed with the mouse and only what the window shows is read.

#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CodePage.h"
#include "MainU.h"
#include "QzBoxDriver.h"
#include "TempFolder.h"

// The console's record folder: one of the test's own, so that tests that
// record run beside each other.
class RecordFolder final {
public:
    std::string folder() const { return folder_.path().string(); }
    std::string file() const { return folder_ / "111.wav"; }

private:
    TempFolder folder_;
};

class ConsoleBoxTest : public ::testing::Test {
protected:
    static constexpr int kDeadlineMs = 10000;

    void SetUp() override {
        ::setenv("REVAVADUDO_SOCKET", (socketFolder_ / "box.sock").c_str(), 1);
        form = std::make_unique<TForm1>(nullptr);
        form->RecordFolder = AnsiString(qztext::utf8ToCp936(record.folder()));
        form->Show();
        press(form->Button1);
        ASSERT_EQ(lastLine(), "打开硬件成功！");
    }
    void TearDown() override {
        press(form->Button10);
        EXPECT_EQ(lastLine(), "关闭硬件成功！");
        form.reset();
        ::unsetenv("REVAVADUDO_SOCKET");
    }

    static void press(TButton* button) { QTest::mouseClick(button->Widget(), Qt::LeftButton); }
    // Typed key by key; what no key gives comes as an input method's text.
    static void type(TEdit* edit, const std::string& utf8) {
        auto* line = static_cast<QLineEdit*>(edit->Widget());
        line->clear();
        for (const QChar ch : QString::fromStdString(utf8)) {
            if (ch.unicode() < 0x80) {
                QTest::keyClick(line, ch.toLatin1());
            } else {
                QInputMethodEvent composed;
                composed.setCommitString(ch);
                QCoreApplication::sendEvent(line, &composed);
            }
        }
    }
    // The line driver's side, as qzline would send it.
    static void drive(const std::string& command) {
        char reply[256];
        ASSERT_NE(QzBox_Command(command.c_str(), reply, sizeof(reply)), 0) << command << ": " << reply;
    }

    // What the window shows, in UTF-8.
    static std::string field(TEdit* edit) { return static_cast<QLineEdit*>(edit->Widget())->text().toStdString(); }
    std::vector<std::string> log() const {
        const QString text = static_cast<QPlainTextEdit*>(form->Memo1->Widget())->toPlainText();
        std::vector<std::string> lines;
        if (text.isEmpty()) return lines;
        for (const QString& line : text.split(QChar('\n'))) lines.push_back(line.toStdString());
        return lines;
    }
    std::string lastLine() const {
        const auto lines = log();
        return lines.empty() ? std::string() : lines.back();
    }
    std::size_t count(const std::string& line) const {
        const auto lines = log();
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
    }
    // Lines from index `from` on that begin with prefix.
    std::vector<std::string> linesFrom(std::size_t from, const std::string& prefix) const {
        std::vector<std::string> out;
        const auto lines = log();
        for (std::size_t i = from; i < lines.size(); ++i)
            if (lines[i].rfind(prefix, 0) == 0) out.push_back(lines[i]);
        return out;
    }
    std::string dump() const {
        std::string all = "\nthe log:\n";
        for (const auto& line : log()) all += "  " + line + "\n";
        return all;
    }

    // Lets the console run (its polls, the box's real time) until the
    // condition holds or the deadline passes.
    template <typename F>
    static bool waitFor(F condition, int ms = kDeadlineMs) {
        return QTest::qWaitFor(condition, ms);
    }

    RecordFolder record;
    std::unique_ptr<TForm1> form;

private:
    TempFolder socketFolder_;
};
