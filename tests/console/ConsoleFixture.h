// SPDX-License-Identifier: Apache-2.0
#pragma once
// A fresh window against a fresh fake for every test.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CodePage.h"
#include "FakeQz.h"
#include "MainU.h"

// The console's texts are code page 936; tests write them in UTF-8.
inline std::string cp(const std::string& utf8) { return qztext::utf8ToCp936(utf8); }

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakeqz::reset();
        form = std::make_unique<TForm1>(nullptr);
        fakeqz::logProbe = [this] { return form->Memo1->Lines->Count(); };
    }
    void TearDown() override {
        fakeqz::logProbe = nullptr;
        TOpenDialog::ExecuteHook = nullptr;
    }

    // The log, in UTF-8.
    std::vector<std::string> log() const {
        std::vector<std::string> lines;
        for (int i = 0; i < form->Memo1->Lines->Count(); ++i)
            lines.push_back(qztext::cp936ToUtf8((*form->Memo1->Lines)[i].Bytes()));
        return lines;
    }
    static std::string utf8(const AnsiString& s) { return qztext::cp936ToUtf8(s.Bytes()); }

    std::unique_ptr<TForm1> form;
};
