// SPDX-License-Identifier: Apache-2.0
/* A C program that links libReVavadUdo.so and converts a recording of the
   box's format before opening the box: the process then holds the converter
   and the C library, and none of what a short conversion need not pay for
   (the C++ library, libsndfile, libsamplerate, libm, the engine).
   Exit status: 0 as expected; otherwise the number of the check that failed. */
#include "qzUsbPciDll.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int mapped(const char* name) {
    FILE* maps = fopen("/proc/self/maps", "r");
    char line[4096];
    int found = 0;
    if (!maps) return -1;
    while (!found && fgets(line, sizeof line, maps)) found = strstr(line, name) != NULL;
    fclose(maps);
    return found;
}

static void put(unsigned char* p, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = (unsigned char)(v >> (8 * i));
}

/* Two 256-byte blocks of mono IMA ADPCM at 8 kHz, 1010 samples. */
static int writeRecording(const char* path) {
    unsigned char f[60 + 512];
    memcpy(f, "RIFF", 4);
    put(f + 4, sizeof f - 8, 4);
    memcpy(f + 8, "WAVEfmt ", 8);
    put(f + 16, 20, 4);
    put(f + 20, 0x11, 2); /* IMA ADPCM */
    put(f + 22, 1, 2);
    put(f + 24, 8000, 4);
    put(f + 28, 4055, 4);
    put(f + 32, 256, 2);
    put(f + 34, 4, 2);
    put(f + 36, 2, 2);
    put(f + 38, 505, 2);
    memcpy(f + 40, "fact", 4);
    put(f + 44, 4, 4);
    put(f + 48, 1010, 4);
    memcpy(f + 52, "data", 4);
    put(f + 56, 512, 4);
    for (size_t i = 60; i < sizeof f; ++i) f[i] = (unsigned char)((i - 60) % 256 < 4 ? 0 : i * 37);
    FILE* out = fopen(path, "wb");
    if (!out) return 0;
    const int ok = fwrite(f, 1, sizeof f, out) == sizeof f;
    return fclose(out) == 0 && ok;
}

static long fileSize(const char* path) {
    FILE* f = fopen(path, "rb");
    if (!f) return -1;
    fseek(f, 0, SEEK_END);
    const long n = ftell(f);
    fclose(f);
    return n;
}

int main(void) {
    char folder[] = "/tmp/convert-probe-XXXXXX";
    char src[64], dst[64];
    if (!mkdtemp(folder)) return 9;
    snprintf(src, sizeof src, "%s/rec.wav", folder);
    snprintf(dst, sizeof dst, "%s/out.wav", folder);
    if (!writeRecording(src)) return 9;
    const int32_t converted = Qz_ConvertRecordFileToWavFile(src, dst);
    const long written = fileSize(dst);
    remove(src);
    remove(dst);
    rmdir(folder);
    if (converted != 1 || written != 44 + 2 * 1010) return 1;
    if (mapped("libReVavadUdoConvert") != 1) return 2;
    if (mapped("libstdc++") != 0) return 3;
    if (mapped("libsndfile") != 0 || mapped("libsamplerate") != 0 || mapped("libm.so") != 0) return 4;
    if (mapped("libReVavadUdoEngine") != 0) return 5;
    return 0;
}
