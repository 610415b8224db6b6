// SPDX-License-Identifier: Apache-2.0
/* A program that links libReVavadUdo.so, as the console does: the box's
   engine and its libraries stay out of the process until the box is opened.
   A conversion before then loads only the converter.
   Exit status: 0 as expected; otherwise the number of the check that failed. */
#include "QzBoxDriver.h"
#include "qzUsbPciDll.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

static int mapped(const char* name) {
    std::FILE* maps = std::fopen("/proc/self/maps", "r");
    char line[4096];
    int found = 0;
    if (!maps) return -1;
    while (!found && fgets(line, sizeof line, maps)) found = std::strstr(line, name) != nullptr;
    fclose(maps);
    return found;
}

/* A second of 16-bit PCM at 8 kHz, as any program might hand over. */
static bool writePcmWav(const std::string& path) {
    const uint32_t samples = 8000, dataBytes = samples * 2;
    unsigned char h[44] = {'R',  'I',  'F', 'F', 0, 0, 0,  0, 'W', 'A', 'V',  'E',  'f', 'm',
                           't',  ' ',  16,  0,   0, 0, 1,  0, 1,   0,   0x40, 0x1f, 0,   0,
                           0x80, 0x3e, 0,   0,   2, 0, 16, 0, 'd', 'a', 't',  'a'};
    const uint32_t riff = 36 + dataBytes;
    std::memcpy(h + 4, &riff, 4);
    std::memcpy(h + 40, &dataBytes, 4);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(h, 1, sizeof h, f) == sizeof h;
    for (uint32_t i = 0; ok && i < samples; ++i) {
        const int16_t v = static_cast<int16_t>((i % 16) * 1000 - 8000);
        ok = std::fwrite(&v, 2, 1, f) == 1;
    }
    return std::fclose(f) == 0 && ok;
}

static long fileSize(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return -1;
    std::fseek(f, 0, SEEK_END);
    const long n = std::ftell(f);
    std::fclose(f);
    return n;
}

int main(void) {
    if (mapped("libReVavadUdo.so") != 1) return 1;
    if (mapped("libReVavadUdoEngine") != 0 || mapped("libspandsp") != 0 || mapped("libsndfile") != 0) return 2;
    /* A closed box answers without its engine. */
    if (Qz_PhoneIsPickUp(0, 0) != 1 || Qz_PhoneIsPickUp(0, 2) != 0 || Qz_PhoneIsRing(0, 1) != 0 ||
        Qz_GetDtmfStr(0, 0) != 255 || Qz_CheckPlayFileEnd(0, 1) != 1 || Qz_CheckPlayFileEnd(1, 0) != 0 ||
        Qz_StopRecordFile(0, 0) != 0 || Qz_ReleaseCard() != 0 || Qz_CheckSilenceDelay(0, 0, 1) != 0)
        return 3;
    if (mapped("libReVavadUdoEngine") != 0) return 4;
    /* A conversion before opening loads the converter, not the engine. */
    char folder[] = "/tmp/engine-probe-XXXXXX";
    if (!mkdtemp(folder)) return 9;
    const std::string src = std::string(folder) + "/in.wav", dst = std::string(folder) + "/out.wav";
    if (!writePcmWav(src)) return 9;
    const int32_t converted = Qz_ConvertRecordFileToWavFile(src.c_str(), dst.c_str());
    const long written = fileSize(dst);
    std::remove(src.c_str());
    std::remove(dst.c_str());
    rmdir(folder);
    if (converted != 1 || written != 44 + 16000) return 10;
    if (mapped("libReVavadUdoConvert") != 1 || mapped("libReVavadUdoEngine") != 0 || mapped("libspandsp") != 0 ||
        mapped("libasound") != 0)
        return 11;
    if (!QzBox_SetVirtualClock(1) || !Qz_InitialCard(0, 0, 0)) return 5;
    if (mapped("libReVavadUdoEngine") != 1 || mapped("libspandsp") != 1) return 6;
    if (Qz_PhoneIsPickUp(0, 0) != 1 || !QzBox_Command("offhook 1", nullptr, 0) || Qz_PhoneIsPickUp(0, 0) != 0) return 7;
    if (!Qz_ReleaseCard()) return 8;
    return 0;
}
