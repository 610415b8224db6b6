// SPDX-License-Identifier: Apache-2.0
// The layer's contract: 8-bit code page 936 texts, the log's lines, clicks,
// and what it refuses loudly.
#include <gtest/gtest.h>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <stdexcept>

#include "CodePage.h"
#include "Vcl.h"

namespace {

// Drives forms, controls and dialogs through their VCL-style properties and compares the outcome
// with the Qt widgets behind them. The fixture creates a form without an owner, and the tests
// create components with plain new, handing that form over as the owner. Text enters as code page
// 936 bytes and is checked as Unicode in the widget, or converted to UTF-8 for comparison.
class VclTest : public ::testing::Test {
protected:
    VclTest() : form(std::make_unique<TForm>(nullptr)) {}
    std::unique_ptr<TForm> form;
};

}  // namespace

TEST_F(VclTest, TextsCrossAsCodePage936AndBadBytesShowAsReplacement) {
    // 0x81 opens a two-byte character, so at the end of "a\x81" it is incomplete and shows as one
    // U+FFFD after the a. The literal "\xFF" "b" is split because the compiler would otherwise
    // read b as a further hex digit.
    struct Case {
        std::string bytes;
        QString shown;
    };
    // clang-format off
    const Case cases[] = {
        {qztext::utf8ToCp936("第1路摘机"), QString::fromUtf8("第1路摘机")},
        {"plain", "plain"},
        {"", ""},
        {"a\x81", QString::fromUtf8("a\uFFFD")},
        {"\xFF" "b", QString::fromUtf8("\uFFFD" "b")},
    };
    // clang-format on
    auto* edit = new TEdit(form.get());
    auto* label = new TLabel(form.get());
    auto* memo = new TMemo(form.get());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        edit->Text = c.bytes;
        label->Caption = c.bytes;
        // Cleared for each case, since the check below compares the memo's whole text with a
        // single line.
        memo->Lines->Clear();
        memo->Lines->Add(c.bytes);
        EXPECT_EQ(qobject_cast<QLineEdit*>(edit->Widget())->text(), c.shown);
        EXPECT_EQ(qobject_cast<QLabel*>(label->Widget())->text(), c.shown);
        EXPECT_EQ(qobject_cast<QPlainTextEdit*>(memo->Widget())->toPlainText(), c.shown);
    }
    // The way back: text placed in the widget itself is read through the property as code page 936
    // bytes.
    qobject_cast<QLineEdit*>(edit->Widget())->setText(QString::fromUtf8("用户输入"));
    EXPECT_EQ(AnsiString(edit->Text).Bytes(), qztext::utf8ToCp936("用户输入"));
}

TEST_F(VclTest, LinesAppendCountReadAndClear) {
    auto* memo = new TMemo(form.get());
    TStrings& lines = *memo->Lines;
    EXPECT_EQ(lines.Count(), 0);
    // An empty line counts as a line, though the widget's plain text is the same empty string with
    // it and without it, so the text alone cannot give the count.
    lines.Add("");
    EXPECT_EQ(lines.Count(), 1);
    lines.Add("two");
    lines.Add(std::string(200, 'x'));  // wraps, still one line
    ASSERT_EQ(lines.Count(), 3);
    EXPECT_EQ(lines[0], AnsiString(""));
    EXPECT_EQ(lines[1], AnsiString("two"));
    EXPECT_EQ(lines[2], AnsiString(std::string(200, 'x')));
    // With three lines the valid indexes are 0 to 2, so 3 is the first one past the end.
    EXPECT_THROW(lines[3], std::out_of_range);
    EXPECT_THROW(lines[-1], std::out_of_range);
    lines.Clear();
    EXPECT_EQ(lines.Count(), 0);
    lines.Add("again");
    EXPECT_EQ(lines.Count(), 1);
}

TEST_F(VclTest, ClickCallsOnClickOnce) {
    auto* button = new TButton(form.get());
    std::vector<TObject*> senders;
    button->OnClick = [&](TObject* s) { senders.push_back(s); };
    button->Click();
    EXPECT_EQ(senders, std::vector<TObject*>{button});
    button->Widget()->setEnabled(false);
    // A disabled button ignores Click() as it would the mouse, so the count of senders stays at 1.
    button->Click();
    EXPECT_EQ(senders.size(), 1u);
}

TEST_F(VclTest, ComponentsBelongToTheirOwner) {
    auto* edit = new TEdit(form.get());
    edit->Name = "Edit9";
    EXPECT_EQ(edit->Widget()->parentWidget(), form->Widget());
    EXPECT_EQ(form->FindComponent("Edit9"), edit);
    EXPECT_EQ(form->FindComponent("Nothing"), nullptr);
    // Deleting a component directly also takes it off its owner's list, which the count of 0
    // shows.
    delete edit;
    EXPECT_EQ(form->ComponentCount(), 0);
}

TEST_F(VclTest, ExeNameIsTheProgramsFullPath) {
    const std::string exe = AnsiString(Application->ExeName).Bytes();
    EXPECT_EQ(exe.front(), '/');
    // Tied to the name of the test program: renaming that binary means changing this text.
    EXPECT_TRUE(exe.ends_with("/console_tests")) << exe;
}

TEST_F(VclTest, WhatTheLayerDoesNotImplementFailsLoudly) {
    EXPECT_THROW(Application->ExeName = "x", std::logic_error);
    EXPECT_THROW(form->Font->Height = 8, std::logic_error);
    EXPECT_THROW(form->Color = static_cast<TColor>(99), std::logic_error);
    auto* timer = new TTimer(form.get());
    EXPECT_THROW(timer->Interval = -1, std::invalid_argument);
    auto* dialog = new TOpenDialog(form.get());
    // The filter is a list of description and pattern pairs. This one has three parts, so "odd"
    // has no pattern; the assignment accepts it and Execute() reports it.
    dialog->Filter = "wav|*.wav|odd";
    // The hook is static and so shared between dialogs; clearing it keeps one set elsewhere from
    // answering in place of Execute()'s own check.
    TOpenDialog::ExecuteHook = nullptr;
    EXPECT_THROW(dialog->Execute(), std::invalid_argument);
}

TEST_F(VclTest, ADialogOpensAtItsFileInsideItsInitialFolder) {
    struct Case {
        const char* initialDir;
        const char* fileName;
        const char* opensAt;
    };
    // clang-format off
    const Case cases[] = {
        {"",          "",              ""},
        {"",          "a.wav",         "a.wav"},
        {"/srv/录音", "",              "/srv/录音"},
        {"/srv/录音", "a.wav",         "/srv/录音/a.wav"},
        {"/srv/录音", "sub/a.wav",     "/srv/录音/sub/a.wav"},
        {"/srv/录音", "/tmp/上次.wav", "/tmp/上次.wav"},
    };
    // clang-format on
    auto* dialog = new TSaveDialog(form.get());
    // A relative name is joined to the folder, subfolders included, while an absolute name
    // replaces it: "/srv/录音" with "sub/a.wav" gives "/srv/录音/sub/a.wav", but with "/tmp/上次.wav"
    // gives just "/tmp/上次.wav".
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.initialDir) + " + " + c.fileName);
        dialog->InitialDir = qztext::utf8ToCp936(c.initialDir);
        dialog->FileName = qztext::utf8ToCp936(c.fileName);
        EXPECT_EQ(qztext::cp936ToUtf8(dialog->InitialPath().Bytes()), c.opensAt);
    }
}
