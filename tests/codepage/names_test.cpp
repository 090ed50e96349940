// Stored names between a code page and UTF-8: escapes, the bytes each
// choice of '/' escapes, conversions that fail.
#include <gtest/gtest.h>

#include <string>

#include "codepage/names.h"

namespace {

using codepage::Slash;

TEST(CodePageNames, EscapesAreReadWhereTheyAreWhole) {
    const std::string s = "a\\x4Fb\\x4\\xZZ\\x";
    EXPECT_TRUE(codepage::EscapeAt(s, 1));
    EXPECT_EQ(codepage::EscapedValue(s, 1), 'O');
    ASSERT_EQ(s.size(), 15u);
    EXPECT_FALSE(codepage::EscapeAt(s, 0));    // no backslash
    EXPECT_FALSE(codepage::EscapeAt(s, 6));    // one digit only
    EXPECT_FALSE(codepage::EscapeAt(s, 9));    // not hexadecimal
    EXPECT_FALSE(codepage::EscapeAt(s, 13));   // cut off by the end
    EXPECT_EQ(codepage::EscapedByte(0xE9), "\\xE9");
    EXPECT_EQ(codepage::HexValue('f'), 15);
    EXPECT_EQ(codepage::HexValue('g'), -1);
}

TEST(CodePageNames, ShownConvertsEachByteAndEscapesTheRest) {
    codepage::Converter c;
    EXPECT_EQ(c.Shown("caf\x82", 437, Slash::kEscaped), "caf\xC3\xA9");
    EXPECT_EQ(c.Shown(std::string("a\x01/\\\x7F", 5), 437, Slash::kEscaped), "a\\x01\\x2F\\x5C\\x7F");
    EXPECT_EQ(c.Shown("a/b\\c", 437, Slash::kKept), "a/b\\x5Cc");
    // A code page that cannot be opened: every byte from 0x80 escaped.
    EXPECT_EQ(c.Shown("x\x82", 1, Slash::kKept), "x\\x82");
}

TEST(CodePageNames, FromUtf8AppendsOrLeavesTheOutputAlone) {
    codepage::Converter c;
    std::string out = "<";
    EXPECT_TRUE(c.FromUtf8("\xC3\xA9t\xC3\xA9", 437, &out));
    EXPECT_EQ(out, "<\x82t\x82");
    EXPECT_FALSE(c.FromUtf8("\xE2\x82\xAC", 437, &out));   // no euro sign in 437
    EXPECT_FALSE(c.FromUtf8("\xC3\xA9", 1, &out));         // no such code page
    EXPECT_EQ(out, "<\x82t\x82");
}

}  // namespace
