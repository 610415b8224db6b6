// SPDX-License-Identifier: Apache-2.0
// qzline's command line, parsed in-process: what each accepted form sends, and
// the sentence each refused one gives, before anything connects. Every line
// it sends is also run through a box, so qzline and the box agree.
#include "BoxFixture.h"
#include "CommandLine.h"
#include "ExitCodes.h"

#include <fstream>
#include <vector>

using qzline::CommandLine;
using Action = CommandLine::Action;

namespace {

// Stands in for the machine's clock as MMDDHHMM, 15 March 12:30, so that a call without --time
// sends a known line.
constexpr const char* kNow = "03151230";

// An accepted command line, split into arguments as a shell would hand them over, without the
// program's name.
struct Case {
    std::vector<std::string> args;
    std::string sent;  // the protocol line
};

// A refused command line and its whole sentence. It is compared in full, so a change of wording in
// the parser needs a change here too.
struct Refusal {
    std::vector<std::string> args;
    std::string sentence;
};

// Joins the arguments with blanks for failure messages. It adds no quotes, so an argument with a
// blank in it looks like two; use it for reading, not for parsing again.
std::string joined(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
    return out.empty() ? "(nothing)" : out;
}

using QzlineCommandLine = BoxTest;

}  // namespace

// The table also fixes which defaults reach the line. A plain tone 1 440 sends its length and
// level, 1000 and -10. dial sends lengths when one is given and then fills in the other:
// --pause-ms=100 alone becomes 80 100. --wait, --timeout, --json and --socket leave no trace in
// the text, as they concern qzline and not the box. One box serves the whole table, so what a case
// does to a line is still there for the next.
TEST_F(QzlineCommandLine, EachAcceptedFormSendsItsProtocolLine) {
    // clang-format off
    const std::vector<Case> cases = {
        {{"status"}, "state"},
        {{"status", "--json"}, "state"},
        {{"watch"}, "watch"},
        {{"watch", "--json"}, "watch"},
        {{"plug", "1"}, "plug 1"},
        {{"unplug", "2"}, "unplug 2"},
        {{"offhook", "1"}, "offhook 1"},
        {{"onhook", "2"}, "onhook 2"},
        {{"quiet", "1"}, "quiet 1"},
        {{"hangup", "2"}, "hangup 2"},
        {{"ring", "1"}, "ring 1 0"},  // until answered
        {{"ring", "1", "--cadence", "500/2000"}, "ring 1 0 500 2000"},
        {{"ring", "2", "-c", "2", "--cadence=100/0", "--wait"}, "ring 2 2 100 0"},
        {{"ring", "2", "--wait", "--timeout", "2.5"}, "ring 2 0"},
        {{"ring", "2", "--count", "3"}, "ring 2 3"},
        {{"ring", "2", "--count=3"}, "ring 2 3"},
        {{"ring", "2", "-c", "3"}, "ring 2 3"},
        {{"ring", "2", "-c3"}, "ring 2 3"},
        {{"ring", "1", "stop"}, "ring 1 stop"},
        {{"call", "1", "--number", "13800138000"}, "call 1 bell202 0 03151230 13800138000"},
        {{"call", "1", "-n", "13800138000", "-c", "2", "-t", "12312359", "-s", "v23"},
         "call 1 v23 2 12312359 13800138000"},
        {{"call", "2", "--number=private", "--name", "张 \"三\"", "--standard=bell202", "--count=1"},
         "call 2 bell202 1 03151230 private \"张 \\\"三\\\"\""},
        {{"call", "2", "-n", "unavailable", "--name", "李四"}, "call 2 bell202 0 03151230 unavailable 李四"},
        {{"call", "1", "-n", "075512345678", "-s", "dtmf", "-t", "-"}, "call 1 dtmf 0 - 075512345678"},
        {{"call", "1", "-n", "1", "-t", "02291200"}, "call 1 bell202 0 02291200 1"},  // no year: a leap day is a day
        {{"call", "1", "-n", "1", "-t", "12312359"}, "call 1 bell202 0 12312359 1"},
        {{"call", "1", "-n", "1", "--name", "Ünïcode ☎ 张三"}, "call 1 bell202 0 03151230 1 \"Ünïcode ☎ 张三\""},
        {{"call", "1", "-n", "1", "--bad-checksum"}, "call bad-checksum 1 bell202 0 03151230 1"},
        {{"call", "2", "-n", "1", "--bad-checksum", "-s", "v23", "--name", "Li", "--wait", "--timeout=60"},
         "call bad-checksum 2 v23 0 03151230 1 Li"},
        {{"dial", "2", "8675309"}, "dial 2 8675309"},
        {{"dial", "1", "12ab*#", "--tone-ms", "40"}, "dial 1 12AB*# 40 80"},
        {{"dial", "1", "5", "--pause-ms=100"}, "dial 1 5 80 100"},
        {{"dial", "1", "5", "--wait"}, "dial 1 5"},
        {{"tone", "1", "440"}, "tone 1 440 1000 -10"},
        {{"tone", "2", "1000.5", "-m", "250", "-l", "-3"}, "tone 2 1000.5 250 -3"},
        {{"tone", "2", "697", "--ms=60", "--dbm0=-20"}, "tone 2 697 60 -20"},
        {{"tone", "2", "697", "--wait", "--timeout", "0.1"}, "tone 2 697 1000 -10"},
        {{"noise", "1", "--dbm0", "-55"}, "noise 1 -55"},
        {{"noise", "2", "-l", "-90"}, "noise 2 -90"},
        {{"noise", "2", "off"}, "noise 2 off"},
        {{"--socket", "/run/x/box.sock", "status"}, "state"},
        {{"status", "--socket", "/run/x/box.sock"}, "state"},
    };
    // clang-format on
    for (const auto& c : cases) {
        // Tells which row failed, since the checks in this loop share their line numbers between
        // rows.
        SCOPED_TRACE(joined(c.args));
        const auto cmd = CommandLine::parse(c.args, kNow);
        // Stops before verb() is used. On a refusal text() holds the sentence, so printing it
        // shows why the parser said no.
        ASSERT_EQ(cmd.action(), Action::Run) << cmd.text();
        // The text is compared exactly, quoting included: a name with blanks goes in double quotes
        // with its inner quotes escaped, while 李四 goes bare. Keys go out in upper case, 12ab*# as
        // 12AB*#.
        EXPECT_EQ(cmd.text(), c.sent);
        EXPECT_EQ(cmd.exitCode(), 0);
        // A pointer that may be null: a refused line has no verb, so it is checked before the
        // dereferences below.
        ASSERT_NE(cmd.verb(), nullptr);
        // The global --socket may stand before the command, which is then the third argument: in
        // --socket /run/x/box.sock status, args[2] is status. Behind the command it changes
        // nothing here, as args[0] is still the verb.
        EXPECT_STREQ(cmd.verb()->name(), c.args[0] == "--socket" ? c.args[2].c_str() : c.args[0].c_str());
        // The verb outlives the parser: asked again, it says the same.
        EXPECT_EQ(cmd.verb()->line(), c.sent);
        // Both handsets down, so that ring and call are not refused.
        command("onhook 1");
        // Both lines are reset, not just the one the case names, because either may have been left
        // off hook by an earlier row.
        command("onhook 2");
        // Events go over the socket only: in-process the box refuses watch.
        EXPECT_EQ(command(cmd.text()).substr(0, 2), c.sent == "watch" ? "ER" : "OK") << cmd.text();
    }
    // The path is kept beside the protocol line and not in it, so the caller can pick the socket
    // to connect to before it sends text().
    EXPECT_EQ(*CommandLine::parse({"--socket", "/run/x/box.sock", "status"}, kNow).socket(), "/run/x/box.sock");
    // Without the option there is no value at all, rather than an empty path, so the caller can
    // tell that a default is wanted.
    EXPECT_FALSE(CommandLine::parse({"status"}, kNow).socket().has_value());
}

// The box may run in another folder than qzline, so a relative name would point it elsewhere. The
// name holds a blank to check the quoting as well.
TEST_F(QzlineCommandLine, PlaySendsTheFilesAbsolutePathQuoted) {
    const std::string file = dir_ / "far end.wav";
    // The file has to exist, as play refuses a name it cannot find. One byte that is no audio is
    // enough: parsing does not look at the contents.
    std::ofstream(file) << "x";
    // The working folder belongs to the whole process, so it is kept here and put back as soon as
    // the parse is done.
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    const auto cmd = CommandLine::parse({"play", "2", "far end.wav"}, kNow);
    // Restored ahead of the assertion, which may leave the test early. Later tests would otherwise
    // start in a folder that the fixture deletes.
    std::filesystem::current_path(previous);
    ASSERT_EQ(cmd.action(), Action::Run) << cmd.text();
    // canonical() resolves symbolic links, so the comparison also holds where the temporary folder
    // is reached through one.
    EXPECT_EQ(cmd.text(), "play 2 \"" + std::filesystem::canonical(file).string() + "\"");
}

// The box reads the password file from wherever it runs: a relative name is
// qzline's working folder's.
TEST_F(QzlineCommandLine, APasswordFileGoesAsAnAbsolutePath) {
    // The blank is in the folder and not in the name given. It enters the line only once pw has
    // been made absolute, so quoting must be decided after that step.
    std::filesystem::create_directory(dir_ / "my folder");
    const std::string file = dir_ / "my folder/pw";
    std::ofstream(file) << "secret\n";
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir_ / "my folder");
    // pw is relative to the folder entered above, and parse turns it into a full path while that
    // folder is still current.
    const auto cmd = CommandLine::parse({"attach", "1", "sip:200@127.0.0.1:5062", "--password-file", "pw"}, kNow);
    std::filesystem::current_path(previous);
    ASSERT_EQ(cmd.action(), Action::Run) << cmd.text();
    // The quotes enclose the whole word, password-file= included, and not just its value. The box
    // therefore reads it as one word with the key in front.
    EXPECT_EQ(cmd.text(),
              "attach 1 sip:200@127.0.0.1:5062 \"password-file=" + std::filesystem::canonical(file).string() + "\"");
}

// Every attach option becomes the box's word for it, files as absolute paths.
TEST_F(QzlineCommandLine, AttachOptionsBecomeTheBoxsWords) {
    const std::string cert = dir_ / "line.pem";
    const std::string key = dir_ / "line.key";
    const std::string ca = dir_ / "ca.pem";
    const std::string pw = dir_ / "pw";
    // The files are created first because canonical() below throws for a path that does not exist.
    for (const std::string& f : {cert, key, ca, pw}) std::ofstream(f) << "x\n";
    // The options are given in another order than they are sent. --proxy comes first here, yet
    // password-file= and profile= go ahead of proxy= in the line, so the order of the box's words
    // does not depend on the user's.
    const auto cmd = CommandLine::parse({"attach",          "2",
                                         "[::1]:5072",      "sip:200@pbx.example;transport=tls",
                                         "--proxy",         "sip:edge.example:5061;transport=tls",
                                         "--auth-user",     "line-2",
                                         "--password-file", pw,
                                         "--tls-cert",      cert,
                                         "--tls-key",       key,
                                         "--tls-ca",        ca,
                                         "--srtp",          "offer",
                                         "--profile",       "de"},
                                        kNow);
    ASSERT_EQ(cmd.action(), Action::Run) << cmd.text();
    const auto real = [](const std::string& f) { return std::filesystem::canonical(f).string(); };
    // The expected words carry no quotes, which holds while the temporary folder's path has no
    // blank in it. Address and peer come first, just as they were typed.
    EXPECT_EQ(cmd.text(), "attach 2 [::1]:5072 sip:200@pbx.example;transport=tls password-file=" + real(pw) +
                              " profile=de proxy=sip:edge.example:5061;transport=tls auth-user=line-2 tls-cert=" +
                              real(cert) + " tls-key=" + real(key) + " tls-ca=" + real(ca) + " srtp=offer");
}

// Action::Run with an empty text is a valid result. Whoever runs a parsed line has to go through
// the verb and must not take an empty text for a mistake.
TEST_F(QzlineCommandLine, TheDemoSendsNothingByItself) {
    // The vectors are written out with their type because a range-for cannot deduce one from
    // nested braces.
    for (const auto& args : {std::vector<std::string>{"demo"}, std::vector<std::string>{"demo", "--step"}}) {
        const auto cmd = CommandLine::parse(args, kNow);
        ASSERT_EQ(cmd.action(), Action::Run);
        EXPECT_EQ(cmd.text(), "");
        EXPECT_STREQ(cmd.verb()->name(), "demo");
    }
}

// Many rows sit one step outside a limit: 101 rings, 21 digits, 65 keys, a name of 51 bytes, a
// cadence of 99 ms. Others combine options that exclude or require each other. For dates, a day
// the month lacks gets a sentence of its own, as 02301200 does, while month 13, day 00 or hour 24
// get just the format rule. The table above accepts 02291200, since no year is sent that could
// rule it out.
TEST_F(QzlineCommandLine, RefusedFormsSayWhyAndExitWithTwo) {
    // clang-format off
    const std::vector<Refusal> cases = {
        {{}, "no command given; see qzline --help"},
        {{"jump", "1"}, "unknown command 'jump'; see qzline --help"},
        {{"--socket", "/run/x/box.sock", "jump"}, "unknown command 'jump'; see qzline --help"},
        {{"--socket", "", "status"}, "--socket: the socket path '' names no file"},
        {{"--socket", std::string(120, 'x'), "status"},
         "--socket: the socket path " + std::string(120, 'x') + " is too long for a socket address"},
        {{"status", "1"}, "The following argument was not expected: 1"},
        {{"plug"}, "LINE is required"},
        {{"plug", "3"}, "LINE: the line must be 1 or 2"},
        {{"offhook", "0"}, "LINE: the line must be 1 or 2"},
        {{"ring", "1", "--volume", "3"}, "unknown option --volume"},
        {{"ring", "1", "--count"}, "--count: 1 required N missing"},
        {{"ring", "1", "--count="}, "--count: 1 required N missing"},
        {{"ring", "1", "--count", "101"}, "--count: the ring count must be a whole number from 0 to 100"},
        {{"ring", "1", "-c", "-1"}, "--count: the ring count must be a whole number from 0 to 100"},
        {{"ring", "1", "stop", "--count", "2"}, "stop excludes --count"},
        {{"ring", "1", "go"}, "stop: go not in {stop}"},
        {{"ring", "1", "--cadence", "500"}, "--cadence: the cadence must be ON_MS/OFF_MS"},
        {{"ring", "1", "--cadence", "99/500"},
         "--cadence: the ring's on time must be a whole number from 100 to 10000"},
        {{"ring", "1", "--cadence", "500/20001"},
         "--cadence: the ring's off time must be a whole number from 0 to 20000"},
        {{"ring", "1", "stop", "--cadence", "500/500"}, "stop excludes --cadence"},
        {{"ring", "1", "--timeout", "3"}, "--timeout requires --wait"},
        {{"dial", "1", "5", "--wait", "--timeout", "0"},
         "--timeout: the timeout must be a number of seconds above 0, at most 86400"},
        {{"tone", "1", "440", "--wait", "--timeout", "1s"},
         "--timeout: the timeout must be a number of seconds above 0, at most 86400"},
        {{"call", "1", "-n", "1", "-s", "dtmf", "--bad-checksum"},
         "--bad-checksum needs FSK caller ID (bell202 or v23); DTMF carries no checksum"},
        {{"hangup", "3"}, "LINE: the line must be 1 or 2"},
        {{"watch", "1"}, "The following argument was not expected: 1"},
        {{"status", "--jason"}, "unknown option --jason"},
        {{"call", "1"}, "--number is required"},
        {{"call", "1", "--number", "123", "--time", "01010101 999"}, "--time: the time must be MMDDHHMM or -"},
        {{"call", "1", "-n", "1", "-t", "13011200"}, "--time: the time must be MMDDHHMM or -"},
        {{"call", "1", "-n", "123456789012345678901"},
         "--number: the number must be 1 to 20 digits, private or unavailable"},
        {{"call", "1", "-n", "1", "--standard", "x25"}, "--standard: the standard must be bell202, v23 or dtmf"},
        {{"call", "1", "-n", "1", "-s", "dtmf", "--name", "Li"}, "DTMF caller ID carries no name"},
        {{"call", "1", "-n", "1", "--name", std::string(51, 'a')},
         "--name: the name must be UTF-8 that fits 50 bytes of code page 936"},
        {{"call", "1", "-n", "1", "--name", "a\nb"}, "--name: the name must not hold a control character"},
        {{"call", "1", "-n", "1", "--name", "Li\x01"}, "--name: the name must not hold a control character"},
        {{"call", "1", "-n", "1", "--name", "Li\tSi"}, "--name: the name must not hold a control character"},
        {{"call", "1", "-n", "1", "--name", "\x7f"}, "--name: the name must not hold a control character"},
        {{"call", "1", "-n", "1", "--name", "\x1b[31m"}, "--name: the name must not hold a control character"},
        {{"attach", "1", "127.0.0.1:5070\r"}, "an argument holds a control character"},
        {{"attach", "1", "sip:a\x02@127.0.0.1"}, "an argument holds a control character"},
        // attach's words are the box's own: refused here as the box would.
        {{"attach", "1", "127.0.0.1:5998garbage"}, "the address's port '5998garbage' must be a number from 1 to 65535"},
        {{"attach", "1", "sip:200@127.0.0.1;transport=sctp"},
         "the peer's 'transport=sctp' must be transport=udp, transport=tcp or transport=tls, once"},
        {{"attach", "1", "sip:200@127.0.0.1", "--proxy", "sip:200@edge.example"},
         "the proxy names a host, not a user: sip:HOST[:PORT]"},
        {{"attach", "1", "--srtp", "maybe"}, "--srtp: maybe not in {off,offer,require}"},
        {{"attach", "1", "--profile", "mars"}, "--profile: the profile must be cn, us, uk, de or nl"},
        {{"call", "1", "-n", "1", "-t", "02301200"},
         "--time: the time must be MMDDHHMM or -: month 02 has no day 30"},
        {{"call", "1", "-n", "1", "-t", "04311200"},
         "--time: the time must be MMDDHHMM or -: month 04 has no day 31"},
        {{"call", "1", "-n", "1", "-t", "11310000"},
         "--time: the time must be MMDDHHMM or -: month 11 has no day 31"},
        {{"call", "1", "-n", "1", "-t", "01000000"}, "--time: the time must be MMDDHHMM or -"},
        {{"call", "1", "-n", "1", "-t", "01322359"},
         "--time: the time must be MMDDHHMM or -: month 01 has no day 32"},
        {{"call", "1", "-n", "1", "-t", "12312400"}, "--time: the time must be MMDDHHMM or -"},
        {{"call", "1", "-n", "1", "-c", "x"}, "--count: the ring count must be a whole number from 0 to 100"},
        {{"dial", "1"}, "KEYS is required"},
        {{"dial", "1", "12x"}, "KEYS: the keys must be 1 to 64 of 0-9 * # A-D"},
        {{"dial", "1", std::string(65, '1')}, "KEYS: the keys must be 1 to 64 of 0-9 * # A-D"},
        {{"dial", "1", "1", "--tone-ms", "9"}, "--tone-ms: the tone length must be a whole number from 10 to 5000"},
        {{"dial", "1", "1", "--pause-ms", "5001"},
         "--pause-ms: the pause length must be a whole number from 10 to 5000"},
        {{"play", "1"}, "FILE is required"},
        {{"play", "1", "/nonexistent/x.wav"}, "FILE: cannot find the file /nonexistent/x.wav"},
        {{"tone", "1", "19"}, "HZ: the frequency must be a number from 20 to 3800"},
        {{"tone", "1", "440", "--ms", "0"}, "--ms: the length must be a whole number from 1 to 3600000"},
        {{"tone", "2", "440", "--dbm0", "loud"}, "--dbm0: the level must be a number from -90 to 3"},
        {{"tone", "2", "440", "-l", "4"}, "--dbm0: the level must be a number from -90 to 3"},
        {{"noise", "1"}, "noise needs --dbm0 L or off"},
        {{"noise", "1", "--dbm0", "off"}, "--dbm0: the level must be a number from -90 to 0"},
        {{"noise", "1", "--dbm0", "1"}, "--dbm0: the level must be a number from -90 to 0"},
        {{"noise", "1", "off", "--dbm0", "-3"}, "off excludes --dbm0"},
        {{"demo", "1"}, "The following argument was not expected: 1"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const auto cmd = CommandLine::parse(c.args, kNow);
        // A refusal comes back as a value and not as an exception, so the caller treats it like
        // any other parse result.
        EXPECT_EQ(cmd.action(), Action::Error);
        // Where one value is at fault, the sentence starts with the option's long name or the
        // argument's name, even if the short form was typed: -c -1 is reported as --count.
        EXPECT_EQ(cmd.text(), c.sentence);
        // 2 is kept for a wrong command line, before anything was sent. Scripts can tell it from
        // 1, where the box refused or failed.
        EXPECT_EQ(cmd.exitCode(), 2);
        // No verb is handed out, so a refused line leaves nothing that could be run by mistake.
        EXPECT_EQ(cmd.verb(), nullptr);
    }
}

// Help and version are answers of their own, with exit code 0 and their output in text(); they are
// neither a run nor an error.
TEST_F(QzlineCommandLine, EveryCommandTakesHelpAndTheVersionIsTheProjects) {
    const auto top = CommandLine::parse({"--help"}, kNow);
    ASSERT_EQ(top.action(), Action::Help);
    EXPECT_EQ(top.exitCode(), 0);
    EXPECT_NE(top.text().find("Usage: qzline [OPTIONS] SUBCOMMAND"), std::string::npos) << top.text();
    // The exit codes are part of what scripts rely on, so their list is compared word for word.
    // The 2 in it is the code the refusals above return.
    EXPECT_NE(top.text().find("Exit status:\n  0  success\n  1  the box refused the command or failed\n"
                              "  2  a command line or value that is wrong; nothing was sent\n"
                              "  3  no box is open"),
              std::string::npos)
        << top.text();
    for (const char* verb : {"status", "watch", "plug", "unplug", "offhook", "onhook", "quiet", "hangup", "ring",
                             "call", "dial", "play", "tone", "noise", "demo"}) {
        SCOPED_TRACE(verb);
        // The line break, two blanks and the blank behind the verb match it as an entry in the
        // command list. A bare search for ring would also be met by the word inside some
        // description.
        EXPECT_NE(top.text().find(std::string("\n  ") + verb + " "), std::string::npos);
        for (const char* help : {"--help", "-h"}) {
            // plug and others need arguments that are missing here. Help has to win over the "is
            // required" refusal.
            const auto cmd = CommandLine::parse({verb, help}, kNow);
            ASSERT_EQ(cmd.action(), Action::Help);
            // The usage line must name the command itself, which shows that its own help came back
            // and not the top one.
            EXPECT_NE(cmd.text().find(std::string("Usage: qzline ") + verb), std::string::npos) << cmd.text();
        }
    }
    // The defaults are shown in the help: a count of 0, which rings until answered, and a wait of
    // 30 seconds. Changing either in the parser changes this text.
    const auto ring = CommandLine::parse({"ring", "--help"}, kNow);
    EXPECT_NE(ring.text().find("-c,--count N=0"), std::string::npos) << ring.text();
    EXPECT_NE(ring.text().find("--timeout SECONDS=30"), std::string::npos) << ring.text();
    const auto version = CommandLine::parse({"--version"}, kNow);
    EXPECT_EQ(version.action(), Action::Version);
    // The version macro must expand to a string literal, because it is joined to its neighbours at
    // compile time.
    EXPECT_EQ(version.text(), "qzline " QZ_PROJECT_VERSION "\n");
    EXPECT_EQ(version.exitCode(), 0);
}

// This is the one test here that leaves out the second argument of parse, so the time comes from
// the clock instead of kNow.
TEST_F(QzlineCommandLine, CallSendsThisMachinesTimeUnlessTold) {
    // The minute may turn during the parse: either reading will do.
    const std::string before = qzline::timeNow();
    // The clock is read once on each side of this call, so the time used inside lies between the
    // two readings.
    const auto cmd = CommandLine::parse({"call", "1", "-n", "1"});
    const std::string after = qzline::timeNow();
    ASSERT_EQ(cmd.action(), Action::Run);
    // If the minute turns from 1230 to 1231 in between, before and after differ and the line may
    // hold either. Within one minute both alternatives are the same text.
    EXPECT_TRUE(cmd.text() == "call 1 bell202 0 " + before + " 1" || cmd.text() == "call 1 bell202 0 " + after + " 1")
        << cmd.text();
}

// The summary line of each line stays as before protocol 2; the rest of the
// state follows, indented.
TEST(QzlineStatus, ShowsEachLineOnALineOfItsOwn) {
    // No box is needed: show() only turns a reply into text, so the test hands it one written by
    // hand.
    const auto cmd = CommandLine::parse({"status"}, kNow);
    const std::string state =
        "OK {\"protocol\":2,\"now_ms\":12.5,\"lines\":["
        "{\"line\":1,\"plugged\":true,\"hook\":\"on\",\"ringing\":false,\"ring_active\":false,\"far_end\":{"
        "\"file\":null,\"tone\":null,\"busy\":false,\"noise_dbm0\":null,\"caller_id\":null},\"keys_to_dial\":0,"
        "\"playing\":null,\"recording\":null,\"monitored\":false,\"keys\":{\"armed\":false,\"queued\":0},"
        "\"caller_ids\":{\"armed\":false,\"queued\":0},\"silent_ms\":1200},"
        "{\"line\":2,\"plugged\":false,\"hook\":\"off\",\"ringing\":true,\"ring_active\":true,\"far_end\":{"
        "\"file\":\"/a b/far.flac\",\"tone\":{\"hz\":440,\"dbm0\":-10.5,\"ms_left\":250},\"busy\":false,"
        "\"noise_dbm0\":-55,\"caller_id\":\"waiting\"},\"keys_to_dial\":3,"
        "\"playing\":{\"path\":\"/r/1.wav\",\"loop\":true},"
        "\"recording\":{\"path\":\"/r/\\u5f55.wav\",\"seconds\":12.25,\"error\":\"the disk is full\"},"
        "\"monitored\":true,\"keys\":{\"armed\":true,\"queued\":2},"
        "\"caller_ids\":{\"armed\":true,\"queued\":1},\"silent_ms\":0}]}";
    // Several fields meet in the summary line: a recording that carries an error reads "recording
    // cut short", and its message follows in the detail below. Numbers are printed without
    // padding, 440 and not 440.0, and the escaped character in the path comes out as UTF-8.
    EXPECT_EQ(cmd.verb()->show(state),
              "line 1: plugged, on hook, not ringing, not playing, not recording\n"
              "  far end: nothing\n"
              "  ring: none\n"
              "  keys to dial: 0\n"
              "  playing: nothing\n"
              "  recording: nothing\n"
              "  monitored: no\n"
              "  key reception: not armed, 0 queued\n"
              "  caller ID reception: not armed, 0 queued\n"
              "  silent for: 1200 ms\n"
              "line 2: unplugged, off hook, ringing, playing, recording cut short\n"
              "  far end: file /a b/far.flac; tone 440 Hz at -10.5 dBm0, 250 ms left; noise at -55 dBm0; "
              "caller ID waiting\n"
              "  ring: under way\n"
              "  keys to dial: 3\n"
              "  playing: /r/1.wav, looping\n"
              "  recording: /r/录.wav, 12.25 s, cut short: the disk is full\n"
              "  monitored: yes\n"
              "  key reception: armed, 2 queued\n"
              "  caller ID reception: armed, 1 queued\n"
              "  silent for: 0 ms\n");
    // --json passes the reply on as it came. Only the leading "OK ", three characters, is dropped
    // and a line break added; the escape in the path stays an escape.
    EXPECT_EQ(CommandLine::parse({"status", "--json"}, kNow).verb()->show(state), state.substr(3) + "\n");
    // What follows OK must be JSON. A reply in plain words throws instead of being shown half
    // understood.
    EXPECT_THROW(cmd.verb()->show("OK line 1 plugged on-hook"), std::runtime_error);
}

// An attached line says what its SIP side does; a profile, the network's tone
// and the loss show once the box reports them.
TEST(QzlineStatus, ShowsTheSipSideAndTheProfile) {
    const auto cmd = CommandLine::parse({"status"}, kNow);
    // A template for one line's object. The caller writes the opening brace and the line number in
    // front, and the words in capitals are filled in by the lambda below, so they stand without
    // quotes.
    const std::string line =
        "\"plugged\":false,\"hook\":\"on\",\"ringing\":false,\"ring_active\":false,\"far_end\":{"
        "\"file\":null,\"tone\":null,\"busy\":false,\"noise_dbm0\":null,\"caller_id\":null,"
        "\"network_tone\":NETWORK,\"loss_db\":LOSS},\"keys_to_dial\":0,\"playing\":null,\"recording\":null,"
        "\"monitored\":false,\"keys\":{\"armed\":false,\"queued\":0},\"caller_ids\":{\"armed\":false,"
        "\"queued\":0},\"silent_ms\":0,\"profile\":PROFILE,\"sip\":SIP}";
    // The values are raw JSON: a string has to bring its own quotes, as "\"cn\"" does, while null
    // and 0 go in as they are.
    const auto with = [&line](std::string network, std::string loss, std::string profile, std::string sip) {
        std::string l = line;
        // Just the first pair names its type; the braced ones after it are converted to that type.
        // SIP is filled in last, so its long value is not searched for the other markers.
        for (auto [key, value] :
             {std::pair{std::string("NETWORK"), network}, {"LOSS", loss}, {"PROFILE", profile}, {"SIP", sip}}) {
            // Replaces the first match, and case matters, so "profile" in small letters is left
            // alone. A marker missing from the template makes find return npos and replace throw.
            l.replace(l.find(key), key.size(), value);
        }
        return l;
    };
    const std::string state =
        "OK {\"protocol\":2,\"now_ms\":0,\"lines\":[{\"line\":1," +
        with("null", "0", "\"cn\"",
             "{\"address\":\"127.0.0.1:5070\",\"call\":\"answered\",\"peer\":\"sip:200@127.0.0.1:5062\","
             "\"calls_go_to\":\"127.0.0.1:5062\",\"peer_answers\":false,\"peer_problem\":\"no answer in 4 s\","
             "\"registered\":null,\"caller_id\":\"v23\",\"ring_ms\":[800,3200]}") +
        ",{\"line\":2," + with("\"dial\"", "30", "\"uk\"", "null") + "]}";
    const std::string shown = cmd.verb()->show(state);
    EXPECT_NE(shown.find("  profile: cn\n  sip: on 127.0.0.1:5070, call answered; peer sip:200@127.0.0.1:5062, "
                         "calls go to 127.0.0.1:5062, peer-silent (no answer in 4 s); caller ID v23, ring 800/3200 ms\n"
                         "line 2:"),
              std::string::npos)
        << shown;
    // network_tone names the kind of tone, and "dial" becomes "the network's dial tone". It shares
    // the far end entry with the loss.
    EXPECT_NE(shown.find("  far end: the network's dial tone; loss 30 dB\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("  profile: uk\n"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("sip:", shown.find("line 2:")), std::string::npos) << "line 2 is not attached";

    // A registering line: how it calls out, what it registers as and the registrar's own words.
    const std::string registering =
        "OK {\"protocol\":2,\"now_ms\":0,\"lines\":[{\"line\":1," +
        with("null", "0", "\"cn\"",
             "{\"address\":\"[::1]:5070\",\"call\":\"idle\",\"peer\":null,\"calls_go_to\":\"pbx.example:5061\","
             "\"peer_answers\":false,\"peer_problem\":\"the registrar refuses: 403 Wrong Line\",\"registered\":false,"
             "\"caller_id\":\"bell202\",\"ring_ms\":[1000,4000],\"transport\":\"tls\","
             "\"address_of_record\":\"sip:200@pbx.example\","
             "\"register_problem\":\"the registrar refuses: 403 Wrong Line\"}") +
        ",{\"line\":2," + with("null", "0", "\"cn\"", "null") + "]}";
    // With registered false, the address of record and the registrar's words are shown. The same
    // problem stands in both peer_problem and register_problem but is printed once, behind the
    // registration, so peer-silent has no brackets here. A null peer drops its part of the
    // sentence, and the transport adds "calls out over tls". The fragment ends at the caller ID
    // and leaves the ring times unchecked.
    EXPECT_NE(
        cmd.verb()
            ->show(registering)
            .find("  sip: on [::1]:5070, calls out over tls, call idle, calls go to pbx.example:5061, peer-silent, "
                  "not registered as sip:200@pbx.example (the registrar refuses: 403 Wrong Line); caller ID bell202"),
        std::string::npos)
        << cmd.verb()->show(registering);
}
