// SPDX-License-Identifier: Apache-2.0
#include "CidCodec.h"
#include "CodePage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace qzbox {
namespace {

// The size given to fitCp936 is that of the buffer, its closing NUL included: "12345" needs 6, and
// with 5 only "1234" stays. A character that does not fit whole is dropped whole, since half of
// one would garble the text.
TEST(CidCodec, FitCutsOnACharacterBoundary) {
    const std::string zhang = qztext::utf8ToCp936("张");          // two bytes
    // This character has no two-byte code. Its four bytes must stay together as well, so after
    // "ab" it needs 2 + 4 + 1 = 7 bytes.
    const std::string euro4 = qztext::utf8ToCp936("\U00020000");  // four bytes
    ASSERT_EQ(zhang.size(), 2U);
    ASSERT_EQ(euro4.size(), 4U);
    struct Case {
        std::string text;
        std::size_t size;
        std::string expected;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"12345", 16, "12345"},
        {"12345", 6, "12345"},
        {"12345", 5, "1234"},
        {"12345", 1, ""},
        {"12345", 0, ""},
        {"a" + zhang, 3, "a"},  // the double-byte character would need 4 with its NUL
        {"a" + zhang, 4, "a" + zhang},
        {zhang + zhang + zhang, 6, zhang + zhang},
        {"ab" + euro4, 6, "ab"},
        {"ab" + euro4, 7, "ab" + euro4},
        {"x" + zhang.substr(0, 1), 16, "x"},  // a lead byte without its trail
        {std::string(40, '9'), 32, std::string(31, '9')},
    };
    // clang-format on
    for (const auto& c : cases) {
        // Sizes 0 and 1 both give an empty text: the first has no room at all, the second only for
        // the NUL.
        SCOPED_TRACE(c.size);
        EXPECT_EQ(fitCp936(c.text, c.size), c.expected);
    }
    // The longest Chinese name in a 32-byte buffer keeps 15 whole characters.
    std::string name;
    // Twenty characters make 40 bytes. A 32-byte buffer leaves 31 for text, an odd number, so 15
    // characters or 30 bytes fit and one byte stays unused.
    for (int i = 0; i < 20; ++i) name += zhang;
    char buf[32];
    // With the buffer full of 'Z', strlen can stop at 30 only if copyCp936 wrote the NUL itself.
    std::memset(buf, 'Z', sizeof buf);
    copyCp936(name, buf, sizeof buf);
    EXPECT_EQ(std::strlen(buf), 30U);
    copyCp936("abc", nullptr, 10);  // tolerated
}

TEST(CidCodec, ClockAndStamps) {
    EXPECT_EQ(clockStamp(0), "01010000");
    // The clock counts samples, 8000 * 60 to the minute. 31 days and 61 minutes after 01-01 00:00
    // is 02-01 01:01. The product is beyond 32 bits, hence the ULL.
    EXPECT_EQ(clockStamp(8000ULL * 60 * (60 * 24 * 31 + 61)), "02010101");
    // Day 364, counted from 0, is the last of December, so the clock's year has 365 days.
    EXPECT_EQ(clockStamp(8000ULL * 60 * 60 * 24 * 364), "12310000");
    EXPECT_EQ(formatStamp("03141530"), "03-14 15:30");
    // Seven digits, or a character that is no digit, give an empty text and not a partly formatted
    // one.
    EXPECT_EQ(formatStamp("0314153"), "");
    EXPECT_EQ(formatStamp("0314153x"), "");
}

TEST(CidCodec, DtmfForms) {
    struct Case {
        const char* msg;
        const char* number;  // nullptr: no caller identity
    };
    // The cases keep pointers into these two strings, so both have to outlive the table.
    const std::string priv = absencePrivateText();
    const std::string none = absenceUnavailableText();
    // clang-format off
    const std::vector<Case> cases = {
        {"A13800138000C", "13800138000"}, {"D13800138000C", "13800138000"},
        {"A5551234#", "5551234"},         {"5551234#", "5551234"},
        {"D5551234#", "5551234"},         {"B10C", priv.c_str()},
        {"B00C", none.c_str()},           {"D1#", priv.c_str()},
        {"D2#", none.c_str()},            {"D3#", none.c_str()},
        {"AC", nullptr},                  {"A123", nullptr},
        {"", nullptr},                    {"#", nullptr},
        // Refused: anything but the shapes above.
        {"A123D456B00C", nullptr},        {"123456789*0#", nullptr},
        {"0123456789*#", nullptr},        {"ABC", nullptr},
        {"BC", nullptr},                  {"B1C", nullptr},
        {"B10#", nullptr},                {"B01C", nullptr},
        {"5551234C", nullptr},            {"A55*1C", nullptr},
        {"AA123C", nullptr},              {"#123#", nullptr},
        {"D#", nullptr},                  {"A12B3C", nullptr},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.msg);
        // A DTMF message carries no time, so the stamp passed in is what comes back, formatted.
        const auto id = parseDtmfMessage(c.msg, "06061200");
        if (c.number == nullptr) {
            EXPECT_FALSE(id.has_value());
            continue;
        }
        ASSERT_TRUE(id.has_value());
        EXPECT_EQ(id->number, c.number);
        EXPECT_EQ(id->time, "06-06 12:00");
    }
}

TEST(CidCodec, FskMessagesBuiltAndReadBack) {
    std::uint8_t msg[256];
    const std::string name = qztext::utf8ToCp936("王五");
    struct Case {
        CallerId sent;
        std::uint8_t type;
        std::string number;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {{"", "13800138000", ""}, 0x04, "13800138000"},
        {{"", "138-0013-8000", name}, 0x80, "13800138000"},
        {{"", "P", name}, 0x80, absencePrivateText()},
        {{"", "", ""}, 0x80, absenceUnavailableText()},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent.number);
        // The message is built with one stamp and parsed with another. Getting 09-09 10:10 back
        // shows that the time was read from the bytes and is not the parser's fallback.
        const std::size_t len = buildFskMessage(c.sent, "09091010", msg, sizeof msg);
        ASSERT_GE(len, 3U);
        // A plain number without a name goes out as type 0x04. A name, or an absent number, needs
        // the form with typed fields, 0x80.
        EXPECT_EQ(msg[0], c.type);
        // The second byte counts what follows the two header bytes. The sum matches len exactly,
        // so the built message holds no checksum.
        EXPECT_EQ(msg[1] + 2U, len);
        const auto id = parseFskMessage(msg, len, "01010000");
        ASSERT_TRUE(id.has_value());
        EXPECT_EQ(id->time, "09-09 10:10");
        // The dashes of "138-0013-8000" are gone when it is read back.
        EXPECT_EQ(id->number, c.number);
        EXPECT_EQ(id->name, c.sent.name);
    }
    // Malformed: a field running past the end, a wrong length, a message
    // waiting indication.
    const std::uint8_t overrun[] = {0x80, 4, 0x02, 9, '1', '2'};
    // The outer length of 4 is right, but the field inside claims 9 bytes where 2 are left.
    EXPECT_FALSE(parseFskMessage(overrun, sizeof overrun, "01010000").has_value());
    const std::uint8_t badLength[] = {0x04, 20, '0', '1'};
    // The header promises 20 bytes and 2 follow.
    EXPECT_FALSE(parseFskMessage(badLength, sizeof badLength, "01010000").has_value());
    const std::uint8_t waiting[] = {0x82, 3, 0x0B, 1, 0xFF};
    // Both lengths are right here, so the message is refused for its type and not for its form.
    EXPECT_FALSE(parseFskMessage(waiting, sizeof waiting, "01010000").has_value());
}

}  // namespace
}  // namespace qzbox
