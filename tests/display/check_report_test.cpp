// DisplayCheckHPFSError: the lines of a check result, byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "display/quillon.h"

namespace {

// Lines stand in bit order, bit 0 first and bit 16 last; EachBitHasItsOwnLine relies on it and
// takes the nth line as the text of bit n.
const char* const kAllLines =
    "   Boot Record does not show HPFS as format\n"
    "   Boot Record shows incompatible sector size\n"
    "   Superblock read failed\n"
    "   Spareblock read failed\n"
    "   Incorrect Superblock signature\n"
    "   Incorrect Spareblock signature\n"
    "   Could not find entry in Partition Table\n"
    "   Superblock lists incorrect total sectors on volume\n"
    "   Could not find Root Directory\n"
    "   Bitmap List read failed\n"
    "   Invalid entry in Bitmap List\n"
    "   Superblock lists more than 2040 bad sectors\n"
    "   Bad Sector Map read failed\n"
    "   Bad Sector Map has invalid sectors listed\n"
    "   Bad Sector Map has too many sectors listed\n"
    "   Hot-Fix Map read failed\n"
    "   Invalid Hot-Fix Map\n";

// Returns what the call printed to stdout, so comparisons cover leading blanks and line feeds too.
std::string Report(uint32_t result) {
    testing::internal::CaptureStdout();
    DisplayCheckHPFSError(result);
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

struct ReportCase {
    uint32_t result;
    const char* text;
};

class ReportLines : public testing::TestWithParam<ReportCase> {};

TEST_P(ReportLines, PrintsOneLinePerSetBitInBitOrder) {
    EXPECT_EQ(Report(GetParam().result), GetParam().text);
}

// 0x11 is bits 0 and 4; 0x8040 is bits 6 and 15, so the partition table line comes before the
// Hot-Fix one. 0xFFFE0000 sets only bits 17 to 31, which have no line, and with all bits set just
// the 17 known lines appear.
INSTANTIATE_TEST_SUITE_P(
    Results, ReportLines,
    testing::Values(ReportCase{0, ""},
                    ReportCase{0x100, "   Could not find Root Directory\n"},
                    ReportCase{0x10000, "   Invalid Hot-Fix Map\n"},
                    ReportCase{0x11, "   Boot Record does not show HPFS as format\n"
                                     "   Incorrect Superblock signature\n"},
                    ReportCase{0x8040, "   Could not find entry in Partition Table\n"
                                       "   Hot-Fix Map read failed\n"},
                    ReportCase{0xFFFE0000, ""},
                    ReportCase{0xFFFFFFFF, kAllLines}));

TEST(ReportLines, EachBitHasItsOwnLine) {
    std::string all = kAllLines;
    size_t start = 0;
    for (unsigned bit = 0; bit < 17; ++bit) {
        // The end lies one past the line feed, so each slice keeps its own break and the next
        // begins right behind it.
        size_t end = all.find('\n', start) + 1;
        EXPECT_EQ(Report(1u << bit), all.substr(start, end - start)) << "bit " << bit;
        start = end;
    }
}

}  // namespace
