// SPDX-License-Identifier: Apache-2.0
#include "CodePage.h"

#include <gtest/gtest.h>

namespace {

TEST(CodePage, RoundTripsChineseAndAscii) {
    const std::string utf8 = "第1路收来电姓名张三 abc";
    const std::string cp936 = qztext::utf8ToCp936(utf8);
    // A Chinese character takes two bytes here, so substr(0, 2) cuts out exactly the first one.
    EXPECT_EQ(cp936.substr(0, 2), "\xB5\xDA");  // 第
    EXPECT_EQ(qztext::cp936ToUtf8(cp936), utf8);
}

TEST(CodePage, BadBytesBecomeReplacementCharacters) {
    // 0x80 alone and a lead byte cut at the end do not decode.
    EXPECT_EQ(qztext::cp936ToUtf8("a\x80"
                                  "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(qztext::cp936ToUtf8("ab\xB5"), "ab\xEF\xBF\xBD");
    std::string out;
    // The strict form reports the same cut lead byte by returning false.
    EXPECT_FALSE(qztext::cp936ToUtf8Strict("ab\xB5", out));
}

TEST(CodePage, UnencodableUtf8BecomesQuestionMark) {
    // 0xFF occurs nowhere in valid UTF-8. The literal is split because \xFF followed directly by b
    // would read as one longer hex escape.
    EXPECT_EQ(qztext::utf8ToCp936("a\xFF"
                                  "b"),
              "a?b");
    std::string out;
    EXPECT_FALSE(qztext::utf8ToCp936Strict("a\xFF", out));
    EXPECT_TRUE(qztext::utf8ToCp936Strict("张三", out));
    EXPECT_EQ(out, "\xD5\xC5\xC8\xFD");
}

}  // namespace
