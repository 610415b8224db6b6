// media_convert SRC DST: the box's conversion, as Qz_ConvertRecordFileToWavFile runs it.

#include "Media.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SRC DST\n", argv[0]);
        return 2;
    }
    return qzbox::media::convertToWav(argv[1], argv[2]) ? 0 : 1;
}
