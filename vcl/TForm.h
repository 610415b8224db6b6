#pragma once

#include "TCustomForm.h"

class TForm : public TCustomForm {
public:
    explicit TForm(TComponent* Owner) : TCustomForm(Owner) {}
};
