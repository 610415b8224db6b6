/* SPDX-License-Identifier: Apache-2.0 */
/* The public headers as a C89 compiler takes them: programs for the device are
   old C, and a header that only a newer compiler reads locks them out. */
#include <QzBoxDriver.h>
#include <qzUsbPciDll.h>

static void onMessage(int level, const char* message, void* user) {
    (void)level;
    (void)message;
    (void)user;
}

int main(void) {
    char reply[64];
    QzBox_SetLogHandler(onMessage, 0);
    return Qz_InitialCard(0, 0, 0) + QzBox_Command("version", reply, sizeof reply) + QZBOX_LOG_WARN;
}
