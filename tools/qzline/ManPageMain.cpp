// SPDX-License-Identifier: Apache-2.0
// qzline_man OUTPUT: writes qzline(1) from qzline's own command line, at build time.
#include "CommandLine.h"
#include "Help.h"

#include <cstdio>
#include <fstream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qzline_man OUTPUT\n");
        return 2;
    }
    const auto verbs = qzline::allVerbs("01010000");
    CLI::App app;
    std::string socket;
    qzline::declareCommandLine(app, verbs, socket);
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << qzline::manPage(app, QZLINE_VERSION);
    out.close();
    if (!out) {
        std::fprintf(stderr, "qzline_man: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
