// SPDX-License-Identifier: Apache-2.0
#pragma once
// The panel against a box opened in this process on the real clock, with a
// socket folder of its own, so tests run beside each other. Buttons are
// clicked with the mouse; the box is seen through the library only.

#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "BoxLink.h"
#include "LineColumn.h"
#include "PanelWindow.h"
#include "TempFolder.h"
#include "qzUsbPciDll.h"

class PanelTest : public ::testing::Test {
protected:
    static constexpr int kDeadlineMs = 10000;

    void SetUp() override { ::setenv("REVAVADUDO_SOCKET", (socketFolder_ / "box.sock").c_str(), 1); }
    void makePanel() {
        panel = std::make_unique<PanelWindow>();
        panel->show();
    }
    void TearDown() override {
        panel.reset();
        Qz_ReleaseCard();
        ::unsetenv("REVAVADUDO_SOCKET");
    }

    template <typename T>
    T* find(int line, const QString& name) const {
        // The pages behind the tabs come just after the first paint; a test
        // may look before it.
        panel->column(line)->buildPages();
        T* w = panel->column(line)->findChild<T*>(name);
        if (w == nullptr) throw std::runtime_error("no widget " + name.toStdString());
        return w;
    }
    // Brings the widget's tab forward, as a user would, and clicks it.
    void click(int line, const QString& button) const {
        auto* b = find<QPushButton>(line, button);
        QTabWidget* tabs = panel->column(line)->tabs();
        for (int i = 0; i < tabs->count(); ++i) {
            if (tabs->widget(i)->isAncestorOf(b)) tabs->setCurrentIndex(i);
        }
        ASSERT_TRUE(b->isVisible() && b->isEnabled()) << button.toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // Typed key by key; what no key gives comes as an input method's text.
    static void type(QLineEdit* line, const QString& text) {
        line->clear();
        for (const QChar ch : text) {
            if (ch.unicode() < 0x80) {
                QTest::keyClick(line, ch.toLatin1());
            } else {
                QInputMethodEvent composed;
                composed.setCommitString(ch);
                QCoreApplication::sendEvent(line, &composed);
            }
        }
    }

    template <typename F>
    static bool waitFor(F condition, int ms = kDeadlineMs) {
        return QTest::qWaitFor(condition, ms);
    }

    std::unique_ptr<PanelWindow> panel;

private:
    TempFolder socketFolder_;
};

// With the box open before the panel starts, and the panel connected.
class OpenBoxTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        ASSERT_EQ(Qz_InitialCard(0, 0, 0), 1);
        makePanel();
        ASSERT_TRUE(waitFor([&] { return panel->link()->isOpen(); }));
    }
};
