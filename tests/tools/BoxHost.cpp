// SPDX-License-Identifier: Apache-2.0
/* A program holding the box open, on its socket of $REVAVADUDO_SOCKET, until
   its stdin closes: a box another process can stop (SIGSTOP) and resume.
   It writes "open" once the box is open. */
#include "qzUsbPciDll.h"

#include <unistd.h>

#include <cstdio>

int main(void) {
    if (!Qz_InitialCard(0, 0, 0)) return 1;
    std::puts("open");
    std::fflush(stdout);
    char c;
    while (read(STDIN_FILENO, &c, 1) > 0) {
    }
    return Qz_ReleaseCard() ? 0 : 2;
}
