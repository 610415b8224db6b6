// SPDX-License-Identifier: Apache-2.0
#pragma once
// Asks where to write a file: no extension is added, and an existing file is
// chosen without a question.

#include "TOpenDialog.h"

class TSaveDialog final : public TOpenDialog {
public:
    explicit TSaveDialog(TComponent* Owner) : TOpenDialog(Owner, true) {}
};
