#pragma once
// A scripted run of calls on both lines that shows every feature of the
// console in about a minute, narrated on stdout. Lines that begin with ">>"
// ask the person at the console to press buttons ("press <caption>"), each
// early enough that the script's next events show what the press did.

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
