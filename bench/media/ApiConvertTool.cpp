// SPDX-License-Identifier: Apache-2.0
// api_convert SRC DST: a program that links libReVavadUdo.so and converts
// through Qz_ConvertRecordFileToWavFile, as an application does: what a
// conversion costs a fresh process through the entry point.

#include "qzUsbPciDll.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SRC DST\n", argv[0]);
        return 2;
    }
    return Qz_ConvertRecordFileToWavFile(argv[1], argv[2]) ? 0 : 1;
}
