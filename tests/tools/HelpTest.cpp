// SPDX-License-Identifier: Apache-2.0
// qzline's help: the socket and the exit statuses said once, at the top; each
// verb's help free of CLI11's notes and ending with its examples, every one
// of which qzline accepts and the box runs.
#include "BoxFixture.h"
#include "CommandLine.h"

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <vector>

using qzline::CommandLine;
using Action = CommandLine::Action;

namespace {

constexpr const char* kNow = "03151230";

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The verbs that qzline --help lists, in order.
std::vector<std::string> verbs() {
    const std::string help = CommandLine::parse({"--help"}, kNow).text();
    std::istringstream in(help.substr(help.find("Subcommands:\n") + 13));
    std::vector<std::string> out;
    for (std::string row; std::getline(in, row) && row.rfind("  ", 0) == 0;) {
        out.push_back(row.substr(2, row.find(' ', 2) - 2));
    }
    return out;
}

// The words of an example as a shell would pass them ('...' quoted), up to
// a redirection.
std::vector<std::string> words(const std::string& example) {
    std::vector<std::string> out;
    std::string word;
    bool quoted = false, any = false;
    for (const char c : example) {
        if (c == '\'') {
            quoted = !quoted;
            any = true;
        } else if (c == ' ' && !quoted) {
            if (any) out.push_back(word);
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    if (any) out.push_back(word);
    for (auto it = out.begin(); it != out.end(); ++it) {
        if (*it == ">" || *it == "&") return {out.begin() + 1, it};
    }
    return {out.begin() + 1, out.end()};  // without "qzline"
}

class QzlineHelp : public BoxTest {
protected:
    void SetUp() override {
        BoxTest::SetUp();
        // The files the examples name, in a folder of the test's own.
        char here[4096];
        ASSERT_NE(::getcwd(here, sizeof(here)), nullptr);
        cwd_ = here;
        ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
        writeWav("speech.flac");  // libsndfile goes by the contents
        std::ofstream("lines.conf") << "1 127.0.0.1:5070\n";
    }
    void TearDown() override {
        ASSERT_EQ(::chdir(cwd_.c_str()), 0);
        BoxTest::TearDown();
    }
    static void writeWav(const char* path) {
        std::ofstream out(path, std::ios::binary);
        auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
        auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
        const uint32_t samples = 8000;
        out << "RIFF";
        u32(36 + samples * 2);
        out << "WAVEfmt ";
        u32(16);
        u16(1);  // PCM
        u16(1);
        u32(8000);
        u32(16000);
        u16(2);
        u16(16);
        out << "data";
        u32(samples * 2);
        for (uint32_t i = 0; i < samples; ++i) u16(static_cast<uint16_t>((i % 16) * 1000));
    }
    std::string cwd_;
};

}  // namespace

TEST_F(QzlineHelp, TheSocketAndTheExitStatusesAreSaidOnceAtTheTop) {
    const std::string top = CommandLine::parse({"--help"}, kNow).text();
    EXPECT_EQ(occurrences(top, "Exit status:\n"), 1u) << top;
    EXPECT_EQ(occurrences(top, "$XDG_RUNTIME_DIR/revavadudo/box.sock"), 1u) << top;
    const auto all = verbs();
    ASSERT_GE(all.size(), 18u);
    for (const auto& verb : all) {
        SCOPED_TRACE(verb);
        const auto cmd = CommandLine::parse({verb, "--help"}, kNow);
        ASSERT_EQ(cmd.action(), Action::Help);
        const std::string& help = cmd.text();
        for (const char* absent : {"Exit status:", "$XDG_RUNTIME_DIR", "Excludes", "Needs:", ":{", "Each command"}) {
            EXPECT_EQ(help.find(absent), std::string::npos) << absent << " in\n" << help;
        }
        EXPECT_NE(help.find("\nqzline --help: the socket, the other commands and the exit status.\n"),
                  std::string::npos)
            << help;
    }
    const std::string ring = CommandLine::parse({"ring", "--help"}, kNow).text();
    EXPECT_NE(ring.find("  stop                        stop ringing\n"), std::string::npos) << ring;
    EXPECT_NE(ring.find("  --timeout SECONDS=30        with --wait"), std::string::npos) << ring;
    const std::string attach = CommandLine::parse({"attach", "--help"}, kNow).text();
    EXPECT_NE(attach.find("  --cid bell202|v23|dtmf      "), std::string::npos) << attach;
    EXPECT_NE(attach.find("  ADDRESS IP:PORT "), std::string::npos) << attach;
}

TEST_F(QzlineHelp, EveryExampleIsAcceptedAndTheBoxRunsIt) {
    std::size_t examples = 0;
    for (const auto& verb : verbs()) {
        const std::string help = CommandLine::parse({verb, "--help"}, kNow).text();
        std::istringstream in(help);
        for (std::string row; std::getline(in, row);) {
            if (row.rfind("  qzline ", 0) != 0) continue;
            ++examples;
            SCOPED_TRACE(row);
            const auto args = words(row.substr(2));
            ASSERT_FALSE(args.empty());
            EXPECT_EQ(args.front(), verb);
            const auto cmd = CommandLine::parse(args, kNow);
            ASSERT_EQ(cmd.action(), Action::Run) << cmd.text();
            // What needs a socket, a network or a whole run stays out of the box.
            if (verb == "watch" || verb == "attach" || verb == "detach" || verb == "demo") continue;
            // Each on a fresh box, as the example stands alone.
            Qz_ReleaseCard();
            ASSERT_NE(Qz_InitialCard(0, 0, 0), 0);
            if (verb == "onhook" || verb == "hangup") command("offhook 1");
            EXPECT_EQ(command(cmd.text()).rfind("OK", 0), 0u) << cmd.text();
        }
    }
    EXPECT_GE(examples, 30u);
}
