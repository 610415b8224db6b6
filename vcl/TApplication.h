// SPDX-License-Identifier: Apache-2.0
#pragma once
// The program's application object: one per process, reached through the
// global Application.

#include <memory>

#include "Property.h"
#include "TComponent.h"
#include "TCustomForm.h"

class QApplication;

class TApplication final : public TComponent {
public:
    TApplication();
    ~TApplication() override;

    // Starts the window platform; before it no window can be made.
    void Initialize();
    // Creates a form owned by the application; the first one is the main window.
    template <class Form>
    void CreateForm(Form*& form) {
        form = new Form(this);
        if (!mainForm_) mainForm_ = form;
    }
    // Shows the main window and delivers clicks and ticks until it closes.
    void Run();

    // Full path of the program file.
    Property<TApplication, AnsiString> ExeName{this, &TApplication::GetExeName, nullptr};
    TCustomForm* MainForm() const { return mainForm_; }

private:
    AnsiString GetExeName() const;

    std::unique_ptr<QApplication> app_;
    TCustomForm* mainForm_ = nullptr;
};

extern TApplication* Application;
