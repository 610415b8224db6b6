#pragma once
// A scripted call on both lines that shows every feature of the console,
// narrated on stdout, in less than a minute.

namespace qzline {

class ControlClient;

class Demo final {
public:
    explicit Demo(ControlClient& client) : client_(client) {}
    Demo(const Demo&) = delete;
    Demo& operator=(const Demo&) = delete;

    // 0 when every step was accepted, else 1 (with one sentence on stderr).
    int run();

private:
    ControlClient& client_;
};

}  // namespace qzline
