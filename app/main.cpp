// SPDX-License-Identifier: Apache-2.0
#include "MainU.h"

#include <cstdio>
#include <cstring>

namespace {

// The console takes no arguments; these two answer without opening a window.
int answerCommandLine(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf(
                "Usage: qzconsole\n"
                "The console of the two-line recording box: one window, every device function a "
                "button.\nIt opens the box through libReVavadUdo.so beside it; drive the lines with "
                "qzline or qzlines.\n\n"
                "Options:\n"
                "  -h, --help     this text\n"
                "  --version      the version\n");
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("qzconsole %s\n", QZ_VERSION);
            return 0;
        }
        std::fprintf(stderr, "qzconsole: unknown argument '%s'; see qzconsole --help\n", argv[i]);
        return 2;
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (const int status = answerCommandLine(argc, argv); status >= 0) return status;
    Application->Initialize();
    Application->CreateForm(Form1);
    Application->Run();
    return 0;
}
