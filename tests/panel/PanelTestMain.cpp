// SPDX-License-Identifier: Apache-2.0
// Panel tests run headless on a plain Qt application.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

// fontconfig keeps its configuration for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
