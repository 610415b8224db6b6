// SPDX-License-Identifier: Apache-2.0
// recording_child PATH: a program that opens the box on the real clock,
// sounds a tone on line 1 and records it into PATH, writes one byte on
// stdout once the recording runs, and waits to be killed.

#include "QzBoxDriver.h"
#include "qzUsbPciDll.h"

#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2 || Qz_InitialCard(0, 0, 0) == 0) return 3;
    if (QzBox_Command("tone 1 1000 5000 -10", nullptr, 0) == 0 || Qz_StartRecordFile(0, 0, argv[1]) == 0) return 4;
    if (::write(STDOUT_FILENO, "r", 1) != 1) return 5;
    for (;;) ::pause();
}
