// 8.3 names both ways and directory entries in compact form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fat/mallow.h"

namespace {

// The twelfth byte is a guard that PSZtoFATName must leave as '#'. The result is built from
// exactly 11 bytes, so the padding blanks take part in the comparison and no terminator is
// expected.
std::string ToFatName(const char* name) {
    char out[12];
    std::memset(out, '#', sizeof out);
    PSZtoFATName(name, out);
    EXPECT_EQ(out[11], '#') << "wrote past the 11 bytes for " << name;
    return std::string(out, 11);
}

// The longest result takes 13 bytes: 8 characters, a dot, 3 more and the terminator. Byte 13 is
// therefore the guard.
std::string FromFatName(const char* fatName) {
    char out[20];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(FATNametoPSZ(fatName, out), out);
    EXPECT_EQ(out[13], '#') << "wrote past 13 bytes";
    // The bytes after the name must be zero up to the thirteenth: for README.TXT, 10 characters
    // long, bytes 10 to 12 are checked.
    for (int i = int(std::strlen(out)); i < 13; ++i) EXPECT_EQ(out[i], '\0') << "byte " << i;
    return out;
}

hpfs::FatDirEntry Entry(const char fatName[12]) {
    hpfs::FatDirEntry e{};
    // The count is fixed at 11, so the literal's terminator stays out and a zero byte inside the
    // name does not cut the copy short.
    std::memcpy(e.Name, fatName, 11);
    e.Attributes = 0x21;
    e.Time = 0x6C2A;
    e.Date = 0x5A96;
    e.FirstCluster = 0x1234;
    e.FileSize = 0x89ABCDEF;
    return e;
}

TEST(FatNames, ToFatName) {
    struct Case {
        const char* name;
        const char* fatName;
    } cases[] = {
        {"README.TXT", "README  TXT"},
        {"A", "A          "},
        {".PROFILE", "        PRO"},
        {"ABCDEFGH.TXT", "ABCDEFGHTXT"},
        {"ABCDEFGHIJK", "ABCDEFGHIJK"},   // runs on into the extension
        {"ABCDEFGHIJKLMNO", "ABCDEFGHIJK"}, // and stops at 11
        {"NAME.EXTENSION", "NAME    EXT"},
        {"lower.c", "lower   c  "},      // no case change
        {"", "           "},
        {"X.", "X          "},
    };
    for (const Case& c : cases) EXPECT_EQ(ToFatName(c.name), c.fatName) << c.name;
}

TEST(FatNames, FromFatName) {
    struct Case {
        const char* fatName;
        const char* name;
    } cases[] = {
        {"README  TXT", "README.TXT"},
        {"ABCDEFGHTXT", "ABCDEFGH.TXT"},
        {"MAKEFILE   ", "MAKEFILE"},
        {"A       B  ", "A.B"},
        {"        PRO", ".PRO"},
        {"           ", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(FromFatName(c.fatName), c.name) << c.fatName;
}

TEST(FatNames, RoundTripOfOrdinaryNames) {
    for (const char* name : {"README.TXT", "A", "CONFIG.SYS", "ABCDEFGH.IJK", "X.Y", "NOEXT"}) {
        char fatName[11];
        PSZtoFATName(name, fatName);
        // The 11 bytes carry no terminator, so a string is built around them to supply one. A name
        // like "X." could not be in this list: its extension becomes blanks, and a blank extension
        // brings back no dot.
        EXPECT_EQ(FromFatName(std::string(fatName, 11).c_str()), name);
    }
}

TEST(FatDirectory, EntriesInCompactForm) {
    // The literals with \xE5 are split because the hex escape would otherwise take the E, A and D
    // after it as further digits.
    struct Case {
        const char* fatName;
        const char* name;
    } cases[] = {
        {"README  TXT", "README.TXT"},
        {"KERNEL     ", "KERNEL"},
        {"ABCDEFGHTXT", "ABCDEFGH.TXT"},
        {"\xE5" "EADME  TXT", "\xE5" "EADME.TXT"},  // deleted entries are converted too
        {"A       B  ", "A.B"},
    };
    for (const Case& c : cases) {
        hpfs::FatDirEntry e = Entry(c.fatName);
        Dir2 d;
        // A field that DirToDir2 failed to set would keep this fill and miss the values expected
        // below.
        std::memset(&d, 0x5A, sizeof d);
        ASSERT_EQ(DirToDir2(&e, &d), kDirEntryConverted) << c.name;
        EXPECT_STREQ(d.name, c.name);
        EXPECT_EQ(d.attributes, 0x21);
        EXPECT_EQ(d.time, 0x6C2A);
        EXPECT_EQ(d.date, 0x5A96);
        EXPECT_EQ(d.cluster, 0x1234);
        EXPECT_EQ(d.size, 0x89ABCDEFu);
    }
}

TEST(FatDirectory, EndOfDirectoryLeavesTheRecordAlone) {
    // The zero first byte is what makes this the end of the directory; the characters after it
    // must not matter.
    hpfs::FatDirEntry e = Entry("\0EADME  TXT");
    Dir2 d;
    std::memset(&d, 0x5A, sizeof d);
    Dir2 before = d;
    EXPECT_EQ(DirToDir2(&e, &d), kDirEndOfDirectory);
    EXPECT_EQ(std::memcmp(&d, &before, sizeof d), 0);
}

TEST(FatDirectory, EntryReadFromRawBytes) {
    // As it lies in a directory sector: "HELLO   C  ", archive, cluster 3, 1234 bytes.
    const uint8_t raw[32] = {'H', 'E', 'L', 'L', 'O', ' ', ' ', ' ', 'C', ' ', ' ', 0x20, 0, 0, 0, 0,
                             0,   0,   0,   0,   0,   0,   0x00, 0x60, 0x21, 0x4A, 3, 0, 0xD2, 0x04, 0, 0};
    hpfs::FatDirEntry e;
    // Numbers lie low byte first: D2 04 00 00 at offset 28 reads as 0x04D2, which is 1234, and 21
    // 4A at offset 24 as 0x4A21.
    std::memcpy(&e, raw, sizeof e);
    Dir2 d{};
    ASSERT_EQ(DirToDir2(&e, &d), kDirEntryConverted);
    EXPECT_STREQ(d.name, "HELLO.C");
    EXPECT_EQ(d.attributes, 0x20);
    EXPECT_EQ(d.time, 0x6000);
    EXPECT_EQ(d.date, 0x4A21);
    EXPECT_EQ(d.cluster, 3);
    EXPECT_EQ(d.size, 1234u);
}

}  // namespace
