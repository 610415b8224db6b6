// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "TCustomForm.h"

// A form that programs can create, through its public constructor.
class TForm : public TCustomForm {
public:
    explicit TForm(TComponent* Owner) : TCustomForm(Owner) {}
};
