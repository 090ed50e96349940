// Names of a volume between UTF-8 and its code page (437 here: no code
// page directory read), the one conversion every program takes typed
// paths through.
#include <gtest/gtest.h>

#include <string>

#include "codepage/volume_names.h"

namespace {

TEST(VolumeNames, TypedNamesAreStoredAndShownBack) {
    codepage::VolumeNames n;
    struct Case {
        const char* typed;
        const char* stored;   // null: cannot be stored
    } cases[] = {
        {"plain.txt", "plain.txt"},
        {"caf\xC3\xA9.txt", "caf\x82.txt"},            // é is 0x82 in code page 437
        {"\xC3\x84rger", "\x8Erger"},                  // Ä
        {"a\\x82b", "a\x82" "b"},                      // a byte named by its escape
        // Escapes and letters beyond ASCII in one name: each escape its
        // byte as it is, the letters converted around it.
        {"\\x82\xC3\xA9", "\x82\x82"},
        {"\xC3\xA9\\x41\xC3\x84", "\x82" "A\x8E"},
        {"\\xC3\\xA9", "\xC3\xA9"},                   // two bytes, not a converted letter
        {"\\x82\xE2\x82\xAC", nullptr},
        {"x\\x5Cy", nullptr},                          // a backslash byte separates names
        {"\xE2\x82\xAC", nullptr},                     // the euro sign is not in 437
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        std::string raw;
        bool ok = n.Stored(c.typed, &raw);
        EXPECT_EQ(ok, c.stored != nullptr);
        if (c.stored) {
            EXPECT_EQ(raw, c.stored);
        }
    }
    EXPECT_EQ(n.Shown("caf\x82.txt", 0), "caf\xC3\xA9.txt");
    EXPECT_EQ(n.Shown(std::string("a\x01/b", 4), 0), "a\\x01\\x2Fb");
}

TEST(VolumeNames, PathsTakeBothSeparatorsAndGoUpWithDotDot) {
    codepage::VolumeNames n;
    struct Case {
        const char* typed;
        const char* stored;
    } cases[] = {
        {"/", "\\"},
        {"", "\\"},
        {"/a/b", "\\a\\b"},
        {"a\\b//c/", "\\a\\b\\c"},
        {"/a/./b/../c", "\\a\\c"},
        {"/../..", "\\"},
        {"/d/\\x82", "\\d\\\x82"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        std::string raw, bad;
        ASSERT_TRUE(n.StoredPath(c.typed, &raw, &bad));
        EXPECT_EQ(raw, c.stored);
    }
    std::string raw, bad;
    EXPECT_FALSE(n.StoredPath("/ok/\xE2\x82\xAC/x", &raw, &bad));
    EXPECT_EQ(bad, "\xE2\x82\xAC");
}

// The volume's own bytes, as the file services hand them over, name the
// same stored path again through the typed form, whatever the bytes.
TEST(VolumeNames, StoredPathsComeBackThroughTheirTypedForm) {
    codepage::VolumeNames n;
    for (std::string stored : {std::string("\\"), std::string("\\dir\\x41"), std::string("\\\x82\x01\\A\x7F\xFF"),
                               std::string("\\a b\\.x")}) {
        SCOPED_TRACE(stored);
        std::string typed = codepage::TypedFromStored(stored), back, bad;
        for (char c : typed) EXPECT_LT(uint8_t(c), 0x80);
        ASSERT_TRUE(n.StoredPath(typed, &back, &bad));
        EXPECT_EQ(back, stored);
    }
}

}  // namespace
