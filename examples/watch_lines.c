/* SPDX-License-Identifier: Apache-2.0 */
/* Watches both lines of the recording box: prints each key dialled and each
   caller identity received, until Ctrl-C (or SIGTERM) releases the box.

   Build against the installed library, with pkg-config:
     cc watch_lines.c $(pkg-config --cflags --libs revavadudo) -o watch_lines
   or with CMake: this folder's CMakeLists.txt (find_package(revavadudo)).
   Then drive it from another terminal: qzline dial 1 123#  */
#define _POSIX_C_SOURCE 200809L
#include <qzUsbPciDll.h>

#include <iconv.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

static volatile sig_atomic_t stopping = 0;

static void on_signal(int signal_number) {
    (void)signal_number;
    stopping = 1;
}

/* The box's texts are code page 936; GB18030 is its superset. A text that
   does not convert is shown as "?". */
static const char* to_utf8(iconv_t cd, const char* cp936, char* out, size_t size) {
    char* in = (char*)cp936;
    size_t in_left = strlen(cp936);
    char* dst = out;
    size_t out_left = size - 1;
    iconv(cd, NULL, NULL, NULL, NULL);
    if (iconv(cd, &in, &in_left, &dst, &out_left) == (size_t)-1) return "?";
    *dst = '\0';
    return out;
}

int main(void) {
    static const char keys[] = "0123456789*#ABCD";
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, NULL);
    sigaction(SIGTERM, &action, NULL);

    iconv_t cd = iconv_open("UTF-8", "GB18030");
    if (cd == (iconv_t)-1) {
        perror("iconv_open");
        return 1;
    }
    if (!Qz_InitialCard(0, 0, 0)) {
        fprintf(stderr, "the box cannot be opened\n");
        iconv_close(cd);
        return 1;
    }
    for (int line = 0; line < 2; ++line) {
        Qz_ReadyReceiveDtmf(0, line);
        Qz_ReadyReceiveCid(0, line);
    }
    printf("watching both lines; Ctrl-C stops\n");
    fflush(stdout);

    const struct timespec poll = {0, 100 * 1000 * 1000};
    while (!stopping) {
        for (int line = 0; line < 2; ++line) {
            int key;
            while ((key = Qz_GetDtmfStr(0, line)) != 255) {
                if (key >= 0 && key < 16) printf("line %d key %c\n", line + 1, keys[key]);
            }
            char time[16], number[32], name[32];
            while (Qz_GetCidStr(0, line, time, number, name)) {
                char number_utf8[128], name_utf8[128];
                printf("line %d caller %s %s %s\n", line + 1, time,
                       to_utf8(cd, number, number_utf8, sizeof(number_utf8)),
                       to_utf8(cd, name, name_utf8, sizeof(name_utf8)));
            }
        }
        fflush(stdout);
        nanosleep(&poll, NULL); /* a signal cuts it short */
    }

    Qz_ReleaseCard();
    iconv_close(cd);
    printf("released\n");
    return 0;
}
