// SPDX-License-Identifier: Apache-2.0
// Figures of the line panel under the offscreen platform, with the real library:
//   startup [runs]    process start to first paint, against a bare Qt window;
//                     and each window built again once one has been shown
//   cpu [seconds]     the panel's CPU while both lines' levels stream, against
//                     a bare window repainting one label every 50 ms
//   boxcost [seconds] the box's CPU with a levels subscriber, against none
//   grab <file.png>   the panel during a call: FSK caller ID, then a key "1"
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BoxLink.h"
#include "ControlClient.h"
#include "LevelMeter.h"
#include "LineColumn.h"
#include "PanelWindow.h"
#include "QzBoxDriver.h"
#include "SocketLocation.h"
#include "qzUsbPciDll.h"

namespace {

double monotonicMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double cpuMs(int who) {
    rusage u{};
    getrusage(who, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// A private socket folder for this run's box.
std::string privateSocket() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qzbench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::exit(1);
    const std::string socket = pattern + "/box.sock";
    ::setenv("REVAVADUDO_SOCKET", socket.c_str(), 1);
    return pattern;
}

// The window to time; once its first paint pass is over (every widget of it
// painted), the times go down fd.
// Captions of the second reference: Chinese words, as the panel's are, so
// that both load and draw Chinese glyphs.
const char* const kChineseCaptions[30] = {"开始测试", "停止测试", "读取数据", "写入数据", "连接设备", "断开设备",
                                          "查看状态", "清除记录", "导入文件", "导出文件", "播放声音", "暂停播放",
                                          "录制声音", "停止录制", "设置参数", "恢复默认", "检查更新", "显示帮助",
                                          "关于程序", "退出程序", "上一条",   "下一条",   "刷新列表", "复制内容",
                                          "粘贴内容", "删除选中", "全部选中", "取消选择", "发送消息", "接收消息"};

enum class Window { Panel, Bare, BareChinese };

// The references, as the console's bench has them: a bare window of the
// panel's size with 30 buttons, captioned in Latin letters or Chinese.
std::unique_ptr<QWidget> bareWindow(bool chinese) {
    auto window = std::make_unique<QWidget>();
    window->resize(1000, 820);
    for (int i = 0; i < 30; ++i) {
        auto* b = new QPushButton(
            chinese ? QString::fromUtf8(kChineseCaptions[i]) : QStringLiteral("Button %1").arg(i + 1), window.get());
        b->setGeometry(8 + (i / 10) * 140, 8 + (i % 10) * 34, 125, 25);
    }
    return window;
}

std::unique_ptr<QWidget> makeWindow(Window which) {
    if (which == Window::Panel) return std::make_unique<PanelWindow>();
    return bareWindow(which == Window::BareChinese);
}

// warm: a first window is built, painted and closed before the one timed, so
// that what is left is the window's own work: fonts, glyphs, the style and
// every class's first use are paid already.
int startupChild(Window which, int fd, bool warm) {
    double entered = monotonicMs();
    int argc = 1;
    char name[] = "panel_bench";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    if (warm) {
        auto first = makeWindow(which);
        first->show();
        QCoreApplication::processEvents();
        (void)first->grab();
        first.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        entered = monotonicMs();
    }
    struct FirstPaint final : QObject {
        int fd;
        double entered;
        double built = 0;
        const QWidget* window = nullptr;  // until it is made, no paint counts
        bool seen = false;
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() != QEvent::Paint || seen || window == nullptr) return false;
            if (!o->isWidgetType() || static_cast<QWidget*>(o)->window() != window) return false;
            seen = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    const std::string line = std::to_string(entered) + " " + std::to_string(monotonicMs()) + " " +
                                             std::to_string(built) + "\n";
                    (void)!write(fd, line.data(), line.size());
                    std::_Exit(0);
                },
                Qt::QueuedConnection);
            return false;
        }
    } filter;
    filter.fd = fd;
    filter.entered = entered;
    app.installEventFilter(&filter);
    std::unique_ptr<QWidget> window = makeWindow(which);
    filter.built = monotonicMs();
    filter.window = window.get();
    window->show();
    return QApplication::exec();
}

// One start: wall time from fork to the first paint's end, and the CPU the
// child spent until then (it exits right after), which other tenants of a
// shared machine do not inflate.
struct Start {
    double wallMs = 0;
    double cpuMs = 0;
};

Start start(const char* self, const char* which, bool warm = false) {
    int p[2];
    if (pipe(p) != 0) std::exit(1);
    const double t0 = monotonicMs();
    const pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        const std::string fd = std::to_string(p[1]);
        execl(self, self, which, fd.c_str(), warm ? "warm" : static_cast<char*>(nullptr), static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    close(p[1]);
    char buf[128] = {};
    const ssize_t n = read(p[0], buf, sizeof buf - 1);
    close(p[0]);
    rusage usage{};
    int status = 0;
    wait4(pid, &status, 0, &usage);
    double entered = 0, painted = 0;
    if (n <= 0 || std::sscanf(buf, "%lf %lf", &entered, &painted) != 2) {
        std::fprintf(stderr, "%s: no paint reported\n", which);
        std::exit(1);
    }
    const double cpu =
        (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    // Warm, the child's clock starts once the first window is gone; its CPU
    // then counts the whole process and is not reported.
    if (warm) return {painted - entered, 0};
    return {painted - t0, cpu};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Starts {
    std::vector<double> wall, cpu;
    void add(const Start& s) {
        wall.push_back(s.wallMs);
        cpu.push_back(s.cpuMs);
    }
};

void printAgainst(const char* what, const Starts& panel, const Starts& ref) {
    const double w = median(panel.wall), rw = median(ref.wall);
    const double b = *std::min_element(panel.wall.begin(), panel.wall.end());
    const double rb = *std::min_element(ref.wall.begin(), ref.wall.end());
    const double c = median(panel.cpu), rc = median(ref.cpu);
    std::printf(
        "  against the bare window captioned in %s: wall median %.1f / %.1f ms = %.2f, best %.1f / %.1f ms = "
        "%.2f; CPU median %.1f / %.1f ms = %.2f\n",
        what, w, rw, w / rw, b, rb, b / rb, c, rc, c / rc);
}

int startup(const char* self, int runs) {
    const std::string folder = privateSocket();  // no box there: the panel's usual start
    Starts panel, bare, bareZh, panelWarm, bareZhWarm;
    // Interleaved, so that a busy moment of the machine weighs on all.
    for (int i = 0; i < runs; ++i) {
        panel.add(start(self, "--child-panel"));
        bare.add(start(self, "--child-bare"));
        bareZh.add(start(self, "--child-bare-zh"));
        panelWarm.add(start(self, "--child-panel", true));
        bareZhWarm.add(start(self, "--child-bare-zh", true));
    }
    std::printf("start to the whole window painted, %d runs each, interleaved (target <= 1.15):\n", runs);
    printAgainst("Chinese", panel, bareZh);
    printAgainst("Latin letters", panel, bare);
    // What the windows' own widgets cost, with everything loaded once already,
    // set against what the target leaves the panel over its reference.
    const double pw = median(panelWarm.wall), bw = median(bareZhWarm.wall);
    std::printf(
        "  the same window built again in a process that has shown one (median): panel %.2f ms, bare window %.2f "
        "ms;\n  the panel's widgets alone take %.2f ms more, against the %.2f ms that 1.15 x the bare start allows\n",
        pw, bw, pw - bw, 0.15 * median(bareZh.wall));
    std::filesystem::remove_all(folder);
    return 0;
}

// The box in a process of its own, both lines sounding; it tells its own CPU
// time when asked and closes when the asking pipe closes.
struct BoxProcess {
    pid_t pid = -1;
    int ask = -1, answer = -1;

    void start() {
        int toBox[2], fromBox[2];
        if (pipe(toBox) != 0 || pipe(fromBox) != 0) std::exit(1);
        pid = fork();
        if (pid == 0) {
            close(toBox[1]);
            close(fromBox[0]);
            if (Qz_InitialCard(0, 0, 0) != 1) std::_Exit(1);
            (void)!write(fromBox[1], "r", 1);
            for (char c; read(toBox[0], &c, 1) == 1;) {
                const std::string ms = std::to_string(cpuMs(RUSAGE_SELF)) + "\n";
                (void)!write(fromBox[1], ms.data(), ms.size());
            }
            Qz_ReleaseCard();
            std::_Exit(0);
        }
        close(toBox[0]);
        close(fromBox[1]);
        ask = toBox[1];
        answer = fromBox[0];
        char ready = 0;
        if (read(answer, &ready, 1) != 1) {
            std::fprintf(stderr, "the box did not open\n");
            std::exit(1);
        }
    }
    double cpu() const {
        (void)!write(ask, "?", 1);
        char buf[64] = {};
        (void)!read(answer, buf, sizeof buf - 1);
        return std::atof(buf);
    }
    void stop() {
        close(ask);
        close(answer);
        waitpid(pid, nullptr, 0);
    }
};

void drive(const std::string& line) {
    std::string error, reply;
    auto client = qzbox::ControlClient::connect(qzbox::SocketLocation::fromEnvironment(), error);
    if (!client || !client->request(line, reply, error)) std::fprintf(stderr, "%s: %s\n", line.c_str(), error.c_str());
}

// The whole process's CPU over ms of the event loop, in % of one core.
// exit, not quit: Qt 6's quit closes the windows first, and the rounds after
// would measure windows that paint nothing.
double cpuPercent(int ms) {
    const double cpu0 = cpuMs(RUSAGE_SELF), wall0 = monotonicMs();
    QTimer::singleShot(ms, [] { QCoreApplication::exit(0); });
    QApplication::exec();
    return 100.0 * (cpuMs(RUSAGE_SELF) - cpu0) / (monotonicMs() - wall0);
}

// CPU time in ms of each of this process's threads by name, from the
// scheduler's own count (finer than rusage's ticks).
std::map<std::string, double> threadCpuMs() {
    std::map<std::string, double> out;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm"), stat(task.path() / "schedstat");
        std::string name;
        double ns = 0;
        if (std::getline(comm, name) && stat >> ns) out[name] += ns / 1e6;
    }
    return out;
}

// Lets a window that was just shown paint and settle (the panel builds its
// pages and finds the box) before it is measured.
constexpr int kSettleMs = 1000;

// The reference for the panel's CPU: the bare window captioned in Chinese
// with one label more, rewritten every 50 ms as a level read out in figures.
double tickingCpuPercent(int ms) {
    std::unique_ptr<QWidget> window = bareWindow(true);
    auto* label = new QLabel(window.get());
    label->setGeometry(8, 360, 240, 25);
    QTimer tick;
    int n = 0;
    QObject::connect(&tick, &QTimer::timeout, label,
                     [&] { label->setText(QStringLiteral("电平 %1 dBm0").arg(-(n++ % 60) - 10)); });
    tick.start(50);
    window->show();
    cpuPercent(kSettleMs);
    return cpuPercent(ms);
}

int cpu(int seconds) {
    // The box forks off before this process has threads.
    const std::string empty = privateSocket();
    const std::string folder = privateSocket();
    BoxProcess box;
    box.start();
    int argc = 1;
    char name[] = "panel_bench";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    double idle = 0;
    {
        ::setenv("REVAVADUDO_SOCKET", (empty + "/box.sock").c_str(), 1);
        PanelWindow alone;
        alone.show();
        cpuPercent(kSettleMs);
        idle = cpuPercent(seconds * 1000);
        ::setenv("REVAVADUDO_SOCKET", (folder + "/box.sock").c_str(), 1);
    }
    // Far-end audio on both lines, so that both spectrograms move.
    drive("noise 1 -30");
    drive("tone 2 1000 3600000 -20");
    // Taken in turns, so that a busy moment of the machine weighs on both:
    // what a wake costs on a shared machine moves from one second to the
    // next, and short turns share out more of that than two long ones.
    constexpr int kRounds = 5;
    const int ms = seconds * 1000 / kRounds;
    double live = 0, ticking = 0;
    std::map<std::string, double> threads;  // % of one core, the panel's rounds
    for (int round = 0; round < kRounds; ++round) {
        ticking += tickingCpuPercent(ms) / kRounds;
        PanelWindow panel;
        panel.show();
        while (panel.column(0)->meter()->level() <= -100 || panel.column(1)->meter()->level() <= -100) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        }
        cpuPercent(kSettleMs);
        const auto before = threadCpuMs();
        live += cpuPercent(ms) / kRounds;
        for (const auto& [name, cpu] : threadCpuMs()) {
            const auto was = before.find(name);
            threads[name] += 100.0 * (cpu - (was == before.end() ? 0 : was->second)) / ms / kRounds;
        }
    }
    std::printf(
        "panel with both meters and spectrograms for %d s: %.3f %% of one core; the bare window captioned in "
        "Chinese repainting one label every 50 ms: %.3f %%; ratio %.2f (target <= 1); the panel with no box: "
        "%.3f %%\n",
        seconds, live, ticking, live / ticking, idle);
    std::printf("  the panel's threads:");
    for (const auto& [name, percent] : threads) std::printf(" %s %.3f %%", name.c_str(), percent);
    std::printf("\n");
    box.stop();
    std::filesystem::remove_all(folder);
    std::filesystem::remove_all(empty);
    return 0;
}

int boxcost(int seconds) {
    const std::string folder = privateSocket();
    BoxProcess box;
    box.start();
    auto measure = [&](std::vector<std::string> subscriptions) {
        std::string error, line;
        auto client = qzbox::ControlClient::connect(qzbox::SocketLocation::fromEnvironment(), error);
        for (const std::string& s : subscriptions) {
            if (client && !client->request(s, line, error)) client.reset();
        }
        if (!client) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::exit(1);
        }
        int frames = 0;
        const double cpu0 = box.cpu(), wall0 = monotonicMs();
        while (monotonicMs() - wall0 < seconds * 1000.0) {
            if (client->readLine(line, 200, error) == qzbox::ControlClient::Read::Line &&
                line.rfind("LEVEL ", 0) == 0) {
                ++frames;
            }
        }
        const double percent = 100.0 * (box.cpu() - cpu0) / (monotonicMs() - wall0);
        return std::make_pair(percent, frames);
    };
    const auto [without, none] = measure({});
    const auto [with, frames] = measure({"levels"});
    // As the panel subscribes: the state looked at with each push.
    const auto [withStates, panelFrames] = measure({"states", "levels", "watch"});
    std::printf(
        "open idle box for %d s: %.3f %% of one core without a subscriber, %.3f %% with one "
        "(%d LEVEL lines): %.3f %% added (target <= 0.2 %%); subscribed as the panel is (states, levels, "
        "watch): %.3f %% added\n",
        seconds, without, with, frames, with - without, withStates - without);
    (void)none;
    (void)panelFrames;
    box.stop();
    std::filesystem::remove_all(folder);
    return 0;
}

int grab(const char* file) {
    const std::string folder = privateSocket();
    int argc = 1;
    char name[] = "panel_bench";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    if (Qz_InitialCard(0, 0, 0) != 1) return 1;
    Qz_ReadyReceiveCid(0, 0);
    Qz_ReadyReceiveDtmf(0, 0);
    PanelWindow panel;
    panel.show();
    LineColumn* line = panel.column(0);
    auto* number = line->findChild<QComboBox*>("callNumber");
    number->setCurrentText(QStringLiteral("13800138000"));
    line->findChild<QLineEdit*>("callName")->setText(QStringLiteral("张三"));
    line->findChild<QSpinBox*>("callCount")->setValue(2);
    int result = 1;
    bool dialled = false;
    QObject::connect(panel.link(), &BoxLink::eventReceived, &panel, [&](const qzbox::BoxEvent& e) {
        if (e.line == 0 && e.kind == "cid-done" && !dialled) {
            dialled = true;
            line->findChild<QSpinBox*>("toneMs")->setValue(400);
            QTimer::singleShot(600, [&] { line->findChild<QPushButton*>("key1")->click(); });
        }
        if (e.line == 0 && e.kind == "key-detected") {
            QTimer::singleShot(900, [&] {
                line->tabs()->setCurrentIndex(2);
                result = panel.grab().save(QString::fromLocal8Bit(file)) ? 0 : 1;
                QCoreApplication::quit();
            });
        }
    });
    QObject::connect(panel.link(), &BoxLink::opened, &panel, [&] { line->findChild<QPushButton*>("call")->click(); });
    QTimer::singleShot(20000, [] { QCoreApplication::quit(); });
    QApplication::exec();
    Qz_ReleaseCard();
    std::filesystem::remove_all(folder);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string mode = argc > 1 ? argv[1] : "";
    const bool warm = argc > 3 && std::string(argv[3]) == "warm";
    if (mode == "--child-panel" && argc > 2) return startupChild(Window::Panel, std::atoi(argv[2]), warm);
    if (mode == "--child-bare" && argc > 2) return startupChild(Window::Bare, std::atoi(argv[2]), warm);
    if (mode == "--child-bare-zh" && argc > 2) return startupChild(Window::BareChinese, std::atoi(argv[2]), warm);
    if (mode == "startup") return startup("/proc/self/exe", argc > 2 ? std::atoi(argv[2]) : 20);
    if (mode == "cpu") return cpu(argc > 2 ? std::atoi(argv[2]) : 10);
    if (mode == "boxcost") return boxcost(argc > 2 ? std::atoi(argv[2]) : 10);
    if (mode == "grab" && argc > 2) return grab(argv[2]);
    std::fprintf(stderr, "usage: %s startup [runs] | cpu [seconds] | boxcost [seconds] | grab <file.png>\n", argv[0]);
    return 2;
}
