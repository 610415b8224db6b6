// SPDX-License-Identifier: Apache-2.0
#pragma once
// The program's application object: one per process, reached through the
// global Application.

#include <memory>

#include "Property.h"
#include "TComponent.h"
#include "TCustomForm.h"

class QApplication;
class QTranslator;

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
    // Qt's own texts (the file dialogs, standard buttons) in Chinese, as the
    // rest of the window, as the line panel has them: the translator, owned by
    // the application, or null when the system lacks Qt's Chinese
    // translations (Debian: qt6-translations-l10n). After Initialize.
    QTranslator* InstallQtChinese();

    // Full path of the program file.
    Property<TApplication, AnsiString> ExeName{this, &TApplication::GetExeName, nullptr};
    TCustomForm* MainForm() const { return mainForm_; }

private:
    AnsiString GetExeName() const;

    std::unique_ptr<QApplication> app_;
    TCustomForm* mainForm_ = nullptr;
};

extern TApplication* Application;
