// SPDX-License-Identifier: Apache-2.0
#pragma once
// The window platform layer in one include.

#include "AnsiString.h"
#include "TApplication.h"
#include "TButton.h"
#include "TEdit.h"
#include "TForm.h"
#include "TLabel.h"
#include "TMemo.h"
#include "TOpenDialog.h"
#include "TSaveDialog.h"
#include "TTimer.h"
