// SPDX-License-Identifier: Apache-2.0
// Window tests run headless, on the window platform layer's own application.
#include <gtest/gtest.h>

#include <cstdlib>

#include "TApplication.h"

// fontconfig keeps its configuration for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    Application->Initialize();
    return RUN_ALL_TESTS();
}
