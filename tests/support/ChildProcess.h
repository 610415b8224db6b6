// SPDX-License-Identifier: Apache-2.0
#pragma once
// Work done in a forked child, so that a call that blocks cannot hang the
// test and a process that dies mid-write can be made to.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

// Runs body in a forked child that SIGALRM ends after seconds: its exit
// status, or -1 when it died or hung past its deadline.
inline int exitStatusOfChild(const std::function<int()>& body, unsigned seconds = 60) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        ::alarm(seconds);
        ::_exit(body());
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs work in a forked child, which calls answer(c) where it is to be
// killed: answer never returns, so that what work holds is left as it is,
// never finished by a destructor. What work answered, once the child is
// killed (SIGKILL) and reaped; '\0' when the child died first.
inline char killAfterAnswer(const std::function<void(const std::function<void(char)>& answer)>& work) {
    int ready[2];
    if (::pipe(ready) != 0) return '\0';
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return '\0';
    }
    if (child == 0) {
        ::close(ready[0]);
        const std::function<void(char)> answer = [&](char c) {
            [[maybe_unused]] const auto w = ::write(ready[1], &c, 1);
            for (;;) ::pause();
        };
        work(answer);
        answer('\0');
    }
    ::close(ready[1]);
    char answer = '\0';
    while (::read(ready[0], &answer, 1) < 0 && errno == EINTR) {
    }
    ::kill(child, SIGKILL);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
    return answer;
}
