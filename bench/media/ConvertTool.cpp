// SPDX-License-Identifier: Apache-2.0
// media_convert SRC DST: the box's conversion, the code Qz_ConvertRecordFileToWavFile
// runs, in a process that loads only what conversion needs (as a program that
// has the box's engine loaded already pays nothing more for it).

#include "WavConverter.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SRC DST\n", argv[0]);
        return 2;
    }
    return qzbox::media::WavConverter::convert(argv[1], argv[2]) ? 0 : 1;
}
