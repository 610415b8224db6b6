// Figures of the console under the offscreen platform, with the real library:
//   startup [runs]  process start to the first painted window, and peak memory
//   cpu [seconds]   CPU of the window's thread with all five polls running
//   grab <file.png> the window as the program draws it
#include <QApplication>
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "MainU.h"

namespace {

double monotonicMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

long statusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

double threadCpuMs() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

double processCpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// The program's start-up, as in app/main.cpp, reporting its first paint on fd.
int child(int fd) {
    const double mainEntered = monotonicMs();
    Application->Initialize();
    Application->CreateForm(Form1);
    Form1->OnPaint = [fd, mainEntered](TObject*) {
        const std::string line = std::to_string(mainEntered) + " " + std::to_string(monotonicMs()) + " " +
                                 std::to_string(statusKb("VmHWM:")) + "\n";
        (void)!write(fd, line.data(), line.size());
        std::_Exit(0);
    };
    Application->Run();
    return 1;
}

int startup(const char* self, int runs) {
    std::vector<double> ms, toMain, fromMain;
    std::vector<long> kb;
    for (int i = 0; i < runs; ++i) {
        int p[2];
        if (pipe(p) != 0) return 1;
        const double t0 = monotonicMs();
        const pid_t pid = fork();
        if (pid == 0) {
            close(p[0]);
            const std::string fd = std::to_string(p[1]);
            execl(self, self, "--child", fd.c_str(), static_cast<char*>(nullptr));
            std::_Exit(127);
        }
        close(p[1]);
        char buf[128] = {};
        const ssize_t n = read(p[0], buf, sizeof buf - 1);
        close(p[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        double entered = 0, painted = 0;
        long hwm = 0;
        if (n <= 0 || std::sscanf(buf, "%lf %lf %ld", &entered, &painted, &hwm) != 3) {
            std::fprintf(stderr, "run %d: no paint reported\n", i);
            return 1;
        }
        ms.push_back(painted - t0);
        toMain.push_back(entered - t0);
        fromMain.push_back(painted - entered);
        kb.push_back(hwm);
    }
    for (auto* v : {&ms, &toMain, &fromMain}) std::sort(v->begin(), v->end());
    std::printf("start to first paint: median %.1f ms, min %.1f ms, max %.1f ms over %d runs (target <= 30 ms)\n",
                ms[ms.size() / 2], ms.front(), ms.back(), runs);
    std::printf("  of which loading the program and its libraries (to main): median %.1f ms; main to paint: %.1f ms\n",
                toMain[toMain.size() / 2], fromMain[fromMain.size() / 2]);
    std::printf("peak memory (VmHWM): max %.1f MB (target <= 40 MB)\n",
                static_cast<double>(*std::max_element(kb.begin(), kb.end())) / 1024.0);
    return 0;
}

int cpu(int seconds) {
    Application->Initialize();
    Application->CreateForm(Form1);
    Form1->Show();
    Form1->Button1->Click();
    for (TButton* b : {Form1->Button3, Form1->Button20, Form1->Button6, Form1->Button14, Form1->Button16})
        b->Click();
    const double thread0 = threadCpuMs();
    const double process0 = processCpuMs();
    const double wall0 = monotonicMs();
    QTimer::singleShot(seconds * 1000, [] { QCoreApplication::quit(); });
    QApplication::exec();
    const double wall = monotonicMs() - wall0;
    std::printf("all five polls for %.1f s: window thread %.3f %% of one core, whole process %.3f %% "
                "(target <= 0.5 %%); %d log lines\n",
                wall / 1e3, 100.0 * (threadCpuMs() - thread0) / wall, 100.0 * (processCpuMs() - process0) / wall,
                Form1->Memo1->Lines->Count());
    Form1->Button10->Click();
    return 0;
}

int grab(const char* file) {
    Application->Initialize();
    Application->CreateForm(Form1);
    Form1->Show();
    QCoreApplication::processEvents();
    return Form1->Widget()->grab().save(file) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--child" && argc > 2) return child(std::atoi(argv[2]));
    if (mode == "startup") return startup("/proc/self/exe", argc > 2 ? std::atoi(argv[2]) : 20);
    if (mode == "cpu") return cpu(argc > 2 ? std::atoi(argv[2]) : 10);
    if (mode == "grab" && argc > 2) return grab(argv[2]);
    std::fprintf(stderr, "usage: %s startup [runs] | cpu [seconds] | grab <file.png>\n", argv[0]);
    return 2;
}
