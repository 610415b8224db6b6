/* SPDX-License-Identifier: Apache-2.0 */
/* A program on the installed SDK, in C89, with the headers named as the SDK
   recommends. "record FILE" records a tone on a box of its own (virtual
   clock); "convert SRC DST" converts before any box is opened. Each says
   which of the library's modules it has mapped, and from where. */
#include <revavadudo/QzBoxDriver.h>
#include <revavadudo/qzUsbPciDll.h>

#include <stdio.h>
#include <string.h>

/* The path from which the module name is mapped into this process, or "none". */
static void mapped(const char* name, char* where, size_t size) {
    char row[4096];
    FILE* maps = fopen("/proc/self/maps", "r");
    strcpy(where, "none");
    if (maps == NULL) return;
    while (fgets(row, sizeof row, maps) != NULL) {
        const char* path = strchr(row, '/');
        if (path != NULL && strstr(path, name) != NULL && strlen(path) < size) {
            strcpy(where, path);
            where[strcspn(where, "\n")] = '\0';
            break;
        }
    }
    fclose(maps);
}

static void say(const char* what) {
    char where[4096];
    mapped(what, where, sizeof where);
    printf("%s %s\n", what, where);
}

int main(int argc, char** argv) {
    char reply[128];
    if (argc == 3 && strcmp(argv[1], "record") == 0) {
        if (!QzBox_SetVirtualClock(1) || !Qz_InitialCard(0, 0, 0)) return 1;
        if (!QzBox_Command("offhook 1", reply, sizeof reply) || Qz_PhoneIsPickUp(0, 0)) return 2;
        if (!QzBox_Command("tone 1 1000 500 -10", reply, sizeof reply)) return 3;
        if (!Qz_StartRecordFile(0, 0, argv[2]) || !QzBox_Advance(600) || !Qz_StopRecordFile(0, 0)) return 4;
        say("libReVavadUdoEngine.so");
        return Qz_ReleaseCard() ? 0 : 5;
    }
    if (argc == 4 && strcmp(argv[1], "convert") == 0) {
        if (!Qz_ConvertRecordFileToWavFile(argv[2], argv[3])) return 6;
        say("libReVavadUdoConvert.so");
        say("libReVavadUdoEngine.so");
        return 0;
    }
    fprintf(stderr, "usage: consumer record FILE | convert SRC DST\n");
    return 7;
}
