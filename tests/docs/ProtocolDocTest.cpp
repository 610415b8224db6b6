// SPDX-License-Identifier: Apache-2.0
// The protocol's document is run as written: every example block against a
// box of its own, and every command the box knows is in its table.

#include "QzBoxDriver.h"
#include "qzUsbPciDll.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs the examples of a protocol document against the box driver and checks that the document's
// command table covers the commands the driver itself lists. The text is loaded once per test, cut
// into blocks of command and reply pairs, and each command is sent through the driver's text
// interface. The order matters: the virtual clock is switched on before a card is opened, and the
// card is released before the clock is switched back. Each block opens and releases its own card.
struct Exchange {
    int lineNo = 0;
    std::string command;
    // Stays empty when no reply line follows the command, which the example test treats as an
    // error.
    std::string reply;
};

// Gives an empty string when the file cannot be opened; SetUp() turns that into a failure.
std::string documentText() {
    std::ifstream in(QZ_PROTOCOL_DOC);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The ```protocol blocks, each a list of "> command" and "< reply" pairs.
std::vector<std::vector<Exchange>> exampleBlocks(const std::string& text) {
    std::vector<std::vector<Exchange>> blocks;
    std::istringstream in(text);
    std::string line;
    bool inside = false;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        if (!inside && line == "```protocol") {
            inside = true;
            blocks.emplace_back();
        } else if (inside && line == "```") {
            inside = false;
        } else if (inside && line.rfind("> ", 0) == 0) {
            blocks.back().push_back({lineNo, line.substr(2), {}});
        } else if (inside && line.rfind("< ", 0) == 0 && !blocks.back().empty()) {
            blocks.back().back().reply = line.substr(2);
        } else if (inside) {
            // A blank line inside a block also ends up here, as does a reply that comes before the
            // block's first command.
            ADD_FAILURE() << "line " << lineNo << " of the document is neither a command nor a reply: " << line;
        }
    }
    return blocks;
}

std::string command(const std::string& line) {
    std::vector<char> reply(1 << 16);
    // The return value is left aside because an error reply is text to compare as well; the
    // command list is read from just such a reply. The buffer starts zeroed, so if nothing is
    // written the result is an empty string.
    QzBox_Command(line.c_str(), reply.data(), reply.size());
    return reply.data();
}

class ProtocolDocTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("REVAVADUDO_SOCKET");  // in-process only: no socket, no lock
        ASSERT_NE(QzBox_SetVirtualClock(1), 0);
        text_ = documentText();
        ASSERT_FALSE(text_.empty()) << "cannot read " << QZ_PROTOCOL_DOC;
    }
    void TearDown() override {
        // A fatal assertion inside the example loop leaves the test before its own release, so the
        // card is released here too.
        Qz_ReleaseCard();
        QzBox_SetVirtualClock(0);
    }
    std::string text_;
};

TEST_F(ProtocolDocTest, EveryExampleGetsTheReplyItShows) {
    const auto blocks = exampleBlocks(text_);
    // Guards against an empty pass: if the fence marker changed, no block would be found and the
    // loop would check nothing.
    ASSERT_GE(blocks.size(), 3u);
    for (const auto& block : blocks) {
        ASSERT_NE(Qz_InitialCard(0, 0, 0), 0);
        for (const Exchange& x : block) {
            SCOPED_TRACE("document line " + std::to_string(x.lineNo) + ": " + x.command);
            ASSERT_FALSE(x.reply.empty()) << "an example without its reply";
            const std::string got = command(x.command);
            const std::string dots = "...";
            // A reply ending in "..." is compared only up to the dots, so "OK {..." accepts any
            // answer that begins with "OK {". A reply of nothing but the dots is compared
            // literally.
            if (x.reply.size() > dots.size() && x.reply.compare(x.reply.size() - 3, 3, dots) == 0) {
                EXPECT_EQ(got.substr(0, x.reply.size() - 3), x.reply.substr(0, x.reply.size() - 3));
            } else {
                EXPECT_EQ(got, x.reply);
            }
            // Virtual time moves only when told to, so each command is followed by 40 ms; the
            // fourth command of a block runs 120 ms after the first.
            ASSERT_NE(QzBox_Advance(40), 0);
        }
        Qz_ReleaseCard();
    }
}

// The box's own list of commands, from its answer to one it does not know.
TEST_F(ProtocolDocTest, TheTableNamesEveryCommand) {
    ASSERT_NE(Qz_InitialCard(0, 0, 0), 0);
    const std::string reply = command("no-such-command");
    const std::string intro = "ERR unknown command; the commands are ";
    ASSERT_EQ(reply.rfind(intro, 0), 0u) << reply;
    // The first column of the command table: "| `plug LINE`, `unplug LINE` | ...".
    std::string table;
    std::istringstream lines(text_);
    for (std::string line; std::getline(lines, line);) {
        // Keeps only the first column, so that a command merely mentioned in another column's
        // description does not count as listed.
        if (line.rfind("| `", 0) == 0) table += line.substr(0, line.find(" | ", 2)) + "\n";
    }
    std::istringstream words(reply.substr(intro.size()));
    std::string verb;
    int seen = 0;
    while (words >> verb) {
        // The list reads like "a, b and c": the joining word is skipped and trailing commas are
        // cut off.
        if (verb == "and") continue;
        if (verb.back() == ',') verb.pop_back();
        ++seen;
        // The opening backtick keeps `unplug LINE` from passing for plug, and the closing backtick
        // or space keeps a longer name from passing for a shorter one.
        const bool named =
            table.find("`" + verb + "`") != std::string::npos || table.find("`" + verb + " ") != std::string::npos;
        EXPECT_TRUE(named) << verb << " is not in the table";
    }
    // Fails if a change in the reply's wording leaves the loop with hardly any names to check.
    EXPECT_GE(seen, 20);
}

}  // namespace
