// The directory entry table on the cell model.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "display/dir_display.h"
#include "ondisk/layout.h"
#include "tests/display/cells.h"

namespace {

using cells::ExpectRows;

// Differs from the background 0x07, so drawn cells, blanks included, can be told from untouched
// ones.
constexpr uint8_t kData = 0x1E;
constexpr uint32_t kJan6th1997 = 852559509;  // Mon Jan 06 02:05:09 PM 1997 UTC

// An entry's bytes: the fixed fields, the name and room behind it.
std::vector<uint8_t> Entry(const std::string& name, uint8_t attributes) {
    // The buffer runs 64 bytes past the record's length, and whatever follows the name is 0xEE, so
    // reading beyond the name would put strange characters in the row instead of passing for
    // blanks.
    std::vector<uint8_t> bytes(hpfs::DirEntryLength(uint32_t(name.size()), false) + 64, 0);
    for (size_t i = hpfs::kDirEntryFixed + name.size(); i < bytes.size(); ++i) bytes[i] = 0xEE;
    auto* e = reinterpret_cast<hpfs::DirEntry*>(bytes.data());
    e->Length = uint16_t(hpfs::DirEntryLength(uint32_t(name.size()), false));
    e->Attributes = attributes;
    e->Fnode = 9300;
    e->FileSize = 1234;
    e->CreateTime = kJan6th1997;
    e->WriteTime = kJan6th1997 + 3600;
    e->AccessTime = 0;
    e->EaSize = 0;
    e->NameLength = uint8_t(name.size());
    std::memcpy(bytes.data() + hpfs::kDirEntryFixed, name.data(), name.size());
    return bytes;
}

class DirDisplay : public ::testing::Test {
protected:
    void SetUp() override { cells::Clear(); }
};

// Where the editor draws an entry: base column 3, labels in column 3,
// values from column 28.
TEST_F(DirDisplay, FileEntry) {
    auto e = Entry("notes.txt", hpfs::kAttrArchive);
    DisplayDir(e.data(), 3, 8, kData);
    // Rows 7 to 16 are compared: the table fills 8 to 15, and the empty layouts at both ends prove
    // that nothing is drawn directly above or below it.
    ExpectRows(7, {
        {},
        {{3, "File name"}, {28, "notes.txt"}},
        {{3, "Attributes"}, {28, "Archive "}},
        {{3, "File fnode"}, {28, "9300"}},
        {{3, "File size"}, {28, "1234"}},
        {{3, "Extended Attributes"}, {28, "0"}},
        {{3, "File created"}, {28, "Mon Jan 06 02:05:09 PM 1997"}},
        {{3, "Last modification"}, {28, "Mon Jan 06 03:05:09 PM 1997"}},
        {{3, "Last access"}, {28, "Thu Jan 01 12:00:00 AM 1970"}},
        {},
    }, kData);
    EXPECT_EQ(cells::Cursor(), std::make_pair(uint16_t(16), uint16_t(3)));
}

// Five rows: no size, only the creation time.
TEST_F(DirDisplay, DirectoryEntry) {
    auto e = Entry("Projects", hpfs::kAttrDirectory);
    DisplayDir(e.data(), 2, 5, kData);
    ExpectRows(5, {
        {{2, "Directory name"}, {27, "Projects"}},
        {{2, "Attributes"}, {27, "none"}},
        {{2, "Directory fnode"}, {27, "9300"}},
        {{2, "Extended Attributes"}, {27, "0"}},
        {{2, "Directory created"}, {27, "Mon Jan 06 02:05:09 PM 1997"}},
        {},
    }, kData);
    EXPECT_EQ(cells::Cursor().first, 10);
}

// The order is not that of the bits: Read Only is 0x01 but comes after Hidden, 0x02, and System,
// 0x04. Trailing blanks belong to the words and are drawn in the display's attribute, so they are
// part of the expected text.
TEST_F(DirDisplay, AttributeWordsInTheirFixedOrder) {
    struct Case {
        uint8_t attributes;
        const char* shown;
    } cases[] = {
        {0x00, "none"},
        {0x10, "none"},
        {0x08, "none"},  // bits the list does not name
        {0x80, "none"},
        {0x01, "Read Only  "},
        {0x21, "Read Only  Archive "},
        {0x02, "Hidden  "},
        {0x04, "System  "},
        {0x40, "Longname"},
        {0x66, "Hidden  System  Archive Longname"},
        {0xFF, "Hidden  System  Read Only  Archive Longname"},
    };
    for (const Case& c : cases) {
        cells::Clear();
        auto e = Entry("x", c.attributes);
        DisplayDir(e.data(), 2, 5, kData);
        EXPECT_TRUE(cells::RowIs(6, {{2, "Attributes"}, {27, c.shown}}, kData)) << int(c.attributes);
    }
}

// The name ends in column 79 at the latest, whatever its length byte says.
TEST_F(DirDisplay, LongNamesAreCutAtColumn79) {
    // The value starts 25 columns after the base column and may fill up to column 79. From base 2
    // it runs from 27 to 79, 53 characters; from base 54 only column 79 is left, and from 55 it
    // would begin at 80, so nothing but the label is drawn.
    struct Case {
        uint16_t column;
        size_t length;
        size_t shown;
    } cases[] = {
        {2, 70, 53},
        {2, 53, 53},
        {2, 52, 52},
        {0, 254, 55},
        {3, 60, 52},
        {54, 10, 1},
        {55, 10, 0},
        {70, 10, 0},
    };
    for (const Case& c : cases) {
        cells::Clear();
        std::string name;
        for (size_t i = 0; i < c.length; ++i) name += char('A' + i % 26);
        auto e = Entry(name, hpfs::kAttrLongName);
        DisplayDir(e.data(), c.column, 0, kData);
        cells::Layout row = {{c.column, "File name"}};
        if (c.shown) row.push_back({uint16_t(c.column + 25), name.substr(0, c.shown)});
        EXPECT_TRUE(cells::RowIs(0, row, kData)) << c.column << " " << c.length;
    }
}

// The fnode and size show as signed 32-bit numbers, so 0xFFFFFFFF gives -1, while times are
// unsigned and run on past 2038. Of the EA size only the low 16 bits count: 65536 + 5 shows as 5.
TEST_F(DirDisplay, NumbersAndTimes) {
    struct Case {
        const char* name;
        uint32_t fnode, size, ea, created;
        const char *fnodeShown, *sizeShown, *eaShown, *createdShown;
    } cases[] = {
        {"the epoch", 1, 0, 0, 0, "1", "0", "0", "Thu Jan 01 12:00:00 AM 1970"},
        {"low 16 bits of the EA size", 0xFFFFFFFF, 0x80000000, 65536 + 5, 2147483648u, "-1", "-2147483648", "5",
         "Tue Jan 19 03:14:08 AM 2038"},
        {"last second", 0x7FFFFFFF, 0x7FFFFFFF, 0xFFFF, 0xFFFFFFFF, "2147483647", "2147483647", "65535",
         "Sun Feb 07 06:28:15 AM 2106"},
        {"noon", 42, 1, 1, 43200, "42", "1", "1", "Thu Jan 01 12:00:00 PM 1970"},
    };
    for (const Case& c : cases) {
        cells::Clear();
        auto e = Entry("n", 0);
        auto* entry = reinterpret_cast<hpfs::DirEntry*>(e.data());
        entry->Fnode = c.fnode;
        entry->FileSize = c.size;
        entry->EaSize = c.ea;
        entry->CreateTime = c.created;
        DisplayDir(e.data(), 0, 0, kData);
        // Expected numbers are padded with blanks to a fixed width, so extra digits behind a short
        // number fail the comparison.
        EXPECT_EQ(cells::Text(2, 25, 12), (c.fnodeShown + std::string(12, ' ')).substr(0, 12)) << c.name;
        EXPECT_EQ(cells::Text(3, 25, 12), (c.sizeShown + std::string(12, ' ')).substr(0, 12)) << c.name;
        EXPECT_EQ(cells::Text(4, 25, 6), (c.eaShown + std::string(6, ' ')).substr(0, 6)) << c.name;
        EXPECT_EQ(cells::Trimmed(5), "File created             " + std::string(c.createdShown)) << c.name;
    }
}

// The day and month names are the same bytes whatever locale the program
// runs in.
TEST_F(DirDisplay, TimesIgnoreTheProgramsLocale) {
    // A later setlocale call may overwrite the string this one returns, so it is copied before the
    // loop changes the locale.
    const char* before = std::setlocale(LC_ALL, nullptr);
    std::string saved = before ? before : "C";
    for (const char* locale : {"de_DE.UTF-8", "fr_FR.UTF-8", "C.UTF-8", ""}) {
        if (!std::setlocale(LC_ALL, locale)) continue;
        cells::Clear();
        auto e = Entry("n", 0);
        DisplayDir(e.data(), 0, 0, kData);
        EXPECT_EQ(cells::Trimmed(5), "File created             Mon Jan 06 02:05:09 PM 1997") << locale;
    }
    std::setlocale(LC_ALL, saved.c_str());
}

TEST_F(DirDisplay, NamesAreShownAsStored) {
    // The literal is split before c because a hexadecimal escape takes in all hexadecimal digits
    // that follow, and c is one.
    auto e = Entry(std::string("a\tb\x01\xFF" "c", 6), 0);
    DisplayDir(e.data(), 0, 0, kData);
    EXPECT_EQ(cells::Text(0, 25, 6), std::string("a\tb\x01\xFF" "c", 6));
}

// DisplayDirWithin reads only the bytes it is given.
TEST_F(DirDisplay, OnlyTheAvailableBytesAreRead) {
    // Fields cut off by the limit count as zero. With 6 bytes only the low half of the fnode,
    // which begins at offset 4, is there; 40 bytes leave 40 - 31 = 9 for the name.
    struct Case {
        const char* name;
        uint32_t available;
        const char* nameShown;
        const char* fnodeShown;
        const char* sizeShown;
    } cases[] = {
        {"the whole entry", 31 + 20, "ABCDEFGHIJKLMNOPQRST", "9300", "1234"},
        {"nine name bytes", 40, "ABCDEFGHI", "9300", "1234"},
        {"no name bytes", 31, "", "9300", "1234"},
        {"the fnode and no size", 12, "", "9300", "0"},
        {"half the fnode word", 6, "", "9300", "0"},  // 9300 = 0x2454: its low two bytes
        {"nothing", 0, "", "0", "0"},
    };
    for (const Case& c : cases) {
        cells::Clear();
        std::vector<uint8_t> full = Entry("ABCDEFGHIJKLMNOPQRST", 0);
        // Only the available bytes are copied, so that a read past the limit also leaves the
        // vector's elements, where a memory checker can catch it.
        std::vector<uint8_t> exact(full.begin(), full.begin() + c.available);
        exact.shrink_to_fit();
        // With no bytes available the full entry is passed, so it is the length of 0 and not a
        // null pointer that keeps its fields from showing.
        DisplayDirWithin(c.available ? exact.data() : full.data(), c.available, 0, 0, kData);
        EXPECT_EQ(cells::Trimmed(0), c.nameShown[0] ? "File name                " + std::string(c.nameShown)
                                                    : std::string("File name"))
            << c.name;
        EXPECT_EQ(cells::Trimmed(2), "File fnode               " + std::string(c.fnodeShown)) << c.name;
        EXPECT_EQ(cells::Trimmed(3), "File size                " + std::string(c.sizeShown)) << c.name;
    }
}

TEST_F(DirDisplay, AtTheCursorAndOffTheScreen) {
    auto e = Entry("a.txt", 0);
    // kDisplayAtCursor takes the row from the cursor, and the labels go to column 2. Eight rows
    // later the cursor is on row 20, in its old column 33.
    VioSetCurPos(12, 33, 0);
    DisplayDir(e.data(), kDisplayAtCursor, 0, kData);
    EXPECT_TRUE(cells::RowIs(12, {{2, "File name"}, {27, "a.txt"}}, kData));
    EXPECT_EQ(cells::Cursor(), std::make_pair(uint16_t(20), uint16_t(33)));

    cells::Clear();
    // Column 80 and row 25 are the first beyond the screen; those calls and the ones with null
    // data must leave every row blank.
    DisplayDir(e.data(), 80, 0, kData);
    DisplayDir(e.data(), 0, 25, kData);
    DisplayDir(nullptr, 0, 0, kData);
    DisplayDirWithin(nullptr, 100, 0, 0, kData);
    for (uint16_t r = 0; r < kVioRows; ++r) EXPECT_EQ(cells::Trimmed(r), "") << r;
}

}  // namespace
