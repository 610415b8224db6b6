// SPDX-License-Identifier: Apache-2.0
// Number reception: every key in order, and a caller identity of each standard.
#include "ConsoleBoxFixture.h"

#include <regex>

namespace {

using Reception = ConsoleBoxTest;

TEST_F(Reception, EveryKeyArrivesInOrder) {
    press(form->Button14);  // 拨出号码显示
    ASSERT_EQ(log(), (std::vector<std::string>{"打开硬件成功！", "第1路准备收拨出号码", "第2路准备收拨出号码"}));

    drive("dial 1 0123456789*#ABCD");
    const std::string label = "第1路得到用户按键";
    std::vector<std::string> expected;
    for (int code = 0; code <= 15; ++code) expected.push_back(label + std::to_string(code));
    EXPECT_TRUE(waitFor([&] { return linesFrom(0, label).size() >= expected.size(); })) << dump();
    EXPECT_EQ(linesFrom(0, label), expected);
    EXPECT_TRUE(linesFrom(0, "第2路得到用户按键").empty());
}

struct CallerCase {
    const char* standard;
    const char* time;  // sent; "-": the box's own clock
    const char* number;
    const char* name;       // empty: none sent
    const char* shownTime;  // regular expression
};

TEST_F(Reception, CallerIdentityOfEachStandard) {
    press(form->Button16);  // 来电显示收号
    ASSERT_EQ(lastLine(), "第2路准备收来电号码");

    // clang-format off
    const CallerCase cases[] = {
        {"bell202", "03151230", "13800138000", "张三", "03-15 12:30"},
        {"v23", "12312359", "02087654321", "欧阳李四", "12-31 23:59"},
        {"dtmf", "-", "075512345678", "", R"(\d\d-\d\d \d\d:\d\d)"},
    };
    // clang-format on
    for (const CallerCase& c : cases) {
        SCOPED_TRACE(c.standard);
        const std::size_t from = log().size();
        drive(std::string("call 2 ") + c.standard + " 1 " + c.time + " " + c.number + " " + c.name);
        ASSERT_TRUE(waitFor([&] { return linesFrom(from, "第2路收来电").size() >= 4; })) << dump();
        const auto lines = linesFrom(from, "第2路收来电");
        ASSERT_EQ(lines.size(), 4u) << dump();
        EXPECT_EQ(lines[0], "第2路收来电时间");
        EXPECT_TRUE(std::regex_match(lines[1], std::regex(std::string("第2路收来电时间") + c.shownTime))) << lines[1];
        EXPECT_EQ(lines[2], std::string("第2路收来电号码") + c.number);
        EXPECT_EQ(lines[3], std::string("第2路收来电姓名") + c.name);
        EXPECT_TRUE(linesFrom(from, "第1路收来电").empty());
        // The ring of this call ends before the next call comes.
        drive("ring 2 stop");
    }
}

}  // namespace
