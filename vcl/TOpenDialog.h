// SPDX-License-Identifier: Apache-2.0
#pragma once
// A modal dialog asking for a file. Filter: pairs of "description|patterns"
// joined by '|', the first pair chosen when the dialog opens.

#include <functional>

#include "TComponent.h"

class TOpenDialog : public TComponent {
public:
    explicit TOpenDialog(TComponent* Owner) : TOpenDialog(Owner, false) {}

    // True, with FileName set to the full chosen path, when the user confirms.
    bool Execute();

    AnsiString FileName;
    AnsiString Filter;
    // Where the dialog opens while FileName names no folder; empty: Qt's choice.
    AnsiString InitialDir;

    // When set, Execute asks this instead of showing a dialog: it may set
    // FileName and answers as the user would. For tests.
    static inline std::function<bool(TOpenDialog& dialog)> ExecuteHook;

    bool IsSaveDialog() const { return save_; }
    // Where Execute opens: FileName, inside InitialDir unless it is a full path.
    AnsiString InitialPath() const;

protected:
    TOpenDialog(TComponent* Owner, bool save) : TComponent(Owner), save_(save) {}

private:
    bool save_;
};
