// SPDX-License-Identifier: Apache-2.0
// Figures of the console under the offscreen platform, with the real library,
// each beside a reference measured in the same run:
//   startup [runs]  process start to the whole window painted (every control),
//                   and peak memory over the run; against a bare Qt window
//                   with 30 buttons, runs interleaved
//   cpu [seconds]   CPU with all five polls running, counted from after the
//                   window has settled; against the bare window left idle
//   grab <file.png> the window as the program draws it
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QApplication>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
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

double processCpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// Reports on fd once the window's first paint is over: the form paints
// first and its controls after it in the same pass, so the report waits for
// the pass to end.
void reportWhenPainted(int fd, double mainEntered) {
    QTimer::singleShot(0, [fd, mainEntered] {
        const std::string line = std::to_string(mainEntered) + " " + std::to_string(monotonicMs()) + " " +
                                 std::to_string(statusKb("VmHWM:")) + "\n";
        (void)!write(fd, line.data(), line.size());
        std::_Exit(0);
    });
}

// The program's start-up, as in app/main.cpp.
int child(int fd) {
    const double mainEntered = monotonicMs();
    Application->Initialize();
    Application->CreateForm(Form1);
    bool once = false;
    Form1->OnPaint = [fd, mainEntered, &once](TObject*) {
        if (!once) reportWhenPainted(fd, mainEntered);
        once = true;
    };
    Application->Run();
    return 1;
}

// Captions of the second reference: Chinese words as long as the console's,
// so that both load and draw Chinese glyphs.
const char* const kChineseCaptions[30] = {"开始测试", "停止测试", "读取数据", "写入数据", "连接设备", "断开设备",
                                          "查看状态", "清除记录", "导入文件", "导出文件", "播放声音", "暂停播放",
                                          "录制声音", "停止录制", "设置参数", "恢复默认", "检查更新", "显示帮助",
                                          "关于程序", "退出程序", "上一条",   "下一条",   "刷新列表", "复制内容",
                                          "粘贴内容", "删除选中", "全部选中", "取消选择", "发送消息", "接收消息"};

// The references: a bare Qt window of the same size with 30 buttons,
// captioned in Latin letters or in Chinese.
class BareWindow final : public QWidget {
public:
    BareWindow(int fd, double mainEntered, bool chinese = false) : fd_(fd), mainEntered_(mainEntered) {
        resize(615, 490);
        for (int i = 0; i < 30; ++i) {
            auto* b = new QPushButton(
                chinese ? QString::fromUtf8(kChineseCaptions[i]) : QString("Button %1").arg(i + 1), this);
            b->setGeometry(8 + (i / 10) * 140, 8 + (i % 10) * 34, 125, 25);
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (fd_ >= 0 && !reported_) reportWhenPainted(fd_, mainEntered_);
        reported_ = true;
    }

private:
    int fd_;
    double mainEntered_;
    bool reported_ = false;
};

int bareChild(int fd, bool chinese) {
    const double mainEntered = monotonicMs();
    int argc = 1;
    char name[] = "bare";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    BareWindow w(fd, mainEntered, chinese);
    w.show();
    return QApplication::exec();
}

struct Run {
    double total = 0, toMain = 0, fromMain = 0;
    long kb = 0;
};

bool measure(const char* self, const char* mode, Run& run) {
    int p[2];
    if (pipe(p) != 0) return false;
    const double t0 = monotonicMs();
    const pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        const std::string fd = std::to_string(p[1]);
        execl(self, self, mode, fd.c_str(), static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    close(p[1]);
    char buf[128] = {};
    const ssize_t n = read(p[0], buf, sizeof buf - 1);
    close(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    double entered = 0, painted = 0;
    if (n <= 0 || std::sscanf(buf, "%lf %lf %ld", &entered, &painted, &run.kb) != 3) return false;
    run.total = painted - t0;
    run.toMain = entered - t0;
    run.fromMain = painted - entered;
    return true;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int startup(const char* self, int runs) {
    std::vector<double> ms, toMain, fromMain, bare, bareZh;
    long kb = 0, bareKb = 0, bareZhKb = 0;
    for (int i = 0; i < runs; ++i) {
        Run console, reference, chinese;
        if (!measure(self, "--child", console) || !measure(self, "--bare", reference) ||
            !measure(self, "--bare-zh", chinese)) {
            std::fprintf(stderr, "run %d: no paint reported\n", i);
            return 1;
        }
        ms.push_back(console.total);
        toMain.push_back(console.toMain);
        fromMain.push_back(console.fromMain);
        bare.push_back(reference.total);
        bareZh.push_back(chinese.total);
        kb = std::max(kb, console.kb);
        bareKb = std::max(bareKb, reference.kb);
        bareZhKb = std::max(bareZhKb, chinese.kb);
    }
    const double m = median(ms), b = median(bare), z = median(bareZh);
    std::printf("start to the whole window painted, median of %d runs each, interleaved:\n", runs);
    std::printf(
        "  console %.1f ms; bare window with 30 buttons in Chinese %.1f ms, ratio %.2f (target <= 1.15); "
        "in Latin letters %.1f ms, ratio %.2f\n",
        m, z, m / z, b, m / b);
    std::printf("  the console: loading the program and its libraries (to main) %.1f ms, main to painted %.1f ms\n",
                median(toMain), median(fromMain));
    const auto mb = [](long k) { return static_cast<double>(k) / 1024.0; };
    std::printf(
        "peak memory (VmHWM): console %.1f MB; bare window in Chinese %.1f MB, ratio %.2f (target <= 1.15); "
        "in Latin letters %.1f MB, ratio %.2f\n",
        mb(kb), mb(bareZhKb), mb(kb) / mb(bareZhKb), mb(bareKb), mb(kb) / mb(bareKb));
    return 0;
}

// Percent of one core that the process spends over seconds, counted from
// after a second of settling (the first paint and the polls' first ticks).
double settledCpu(int seconds) {
    QTimer::singleShot(1000, [] { QCoreApplication::quit(); });
    QApplication::exec();
    const double process0 = processCpuMs();
    const double wall0 = monotonicMs();
    QTimer::singleShot(seconds * 1000, [] { QCoreApplication::quit(); });
    QApplication::exec();
    return 100.0 * (processCpuMs() - process0) / (monotonicMs() - wall0);
}

int cpu(int seconds) {
    {
        const pid_t pid = fork();
        if (pid == 0) {
            int argc = 1;
            char name[] = "bare";
            char* argv[] = {name, nullptr};
            QApplication app(argc, argv);
            BareWindow w(-1, 0);
            w.show();
            const double percent = settledCpu(seconds);
            std::printf("the bare window, idle for %d s: %.3f %% of one core\n", seconds, percent);
            std::fflush(stdout);
            std::_Exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
    }
    Application->Initialize();
    Application->CreateForm(Form1);
    Form1->Show();
    Form1->Button1->Click();
    for (TButton* b : {Form1->Button3, Form1->Button20, Form1->Button6, Form1->Button14, Form1->Button16}) b->Click();
    const double percent = settledCpu(seconds);
    std::printf(
        "the console, all five polls for %d s, library calls included: %.3f %% of one core "
        "(target <= 0.5 %%); %d log lines\n",
        seconds, percent, Form1->Memo1->Lines->Count());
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
    if (mode == "--bare" && argc > 2) return bareChild(std::atoi(argv[2]), false);
    if (mode == "--bare-zh" && argc > 2) return bareChild(std::atoi(argv[2]), true);
    if (mode == "startup") return startup("/proc/self/exe", argc > 2 ? std::atoi(argv[2]) : 20);
    if (mode == "cpu") return cpu(argc > 2 ? std::atoi(argv[2]) : 10);
    if (mode == "grab" && argc > 2) return grab(argv[2]);
    std::fprintf(stderr, "usage: %s startup [runs] | cpu [seconds] | grab <file.png>\n", argv[0]);
    return 2;
}
