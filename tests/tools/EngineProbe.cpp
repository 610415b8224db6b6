/* A program that links libReVavadUdo.so, as the console does: the box's
   engine and its libraries stay out of the process until the box is opened.
   Exit status: 0 as expected; otherwise the number of the check that failed. */
#include "QzBoxDriver.h"
#include "qzUsbPciDll.h"

#include <cstdio>
#include <cstring>

static int mapped(const char* name) {
    std::FILE* maps = std::fopen("/proc/self/maps", "r");
    char line[4096];
    int found = 0;
    if (!maps) return -1;
    while (!found && fgets(line, sizeof line, maps)) found = std::strstr(line, name) != nullptr;
    fclose(maps);
    return found;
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
    if (!QzBox_SetVirtualClock(1) || !Qz_InitialCard(0, 0, 0)) return 5;
    if (mapped("libReVavadUdoEngine") != 1 || mapped("libspandsp") != 1) return 6;
    if (Qz_PhoneIsPickUp(0, 0) != 1 || !QzBox_Command("offhook 1", nullptr, 0) || Qz_PhoneIsPickUp(0, 0) != 0)
        return 7;
    if (!Qz_ReleaseCard()) return 8;
    return 0;
}
