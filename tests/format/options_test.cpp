// The formatter's command line, its statuses and its messages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "format/id_block.h"
#include "format/options.h"
#include "format/procedure.h"
#include "format/status.h"

namespace {

struct Parsed {
    int status;
    format::Options o;
};

// Unlike the usual argument vector of main, this one has no null pointer at its end, so the parser
// must go by the count alone. The name is a static array because argv needs writable characters,
// which a string literal does not give.
Parsed Parse(std::vector<std::string> args) {
    std::vector<char*> argv;
    static char name[] = "pelmark";
    argv.push_back(name);
    for (auto& a : args) argv.push_back(a.data());
    Parsed p{};
    p.status = format::ParseArguments(int(argv.size()), argv.data(), &p.o);
    return p;
}

// The rows fix how arguments act on each other. A diskette size such as /1440 also turns wipe on;
// a /JAZ behind /2880 takes the size back to 0 but leaves wipe at 1, while the reverse order is
// refused with 13. A switch that is not known becomes the label, and a later label replaces an
// earlier one. '[' follows 'Z' in ASCII, so "[:" tests the upper end of the drive letters.
TEST(FormatOptions, ArgumentsInAnyOrder) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* drive;
        uint32_t media, verify, wipe;
        bool jaz;
        const char* label;
    } const cases[] = {
        {{"c:", "-w"}, 0, "C:", 0, 0, 1, false, ""},
        {{"/v", "d:", "Data"}, 0, "D:", 0, 1, 0, false, "Data"},
        {{"a:", "/1440"}, 0, "A:", 1440, 0, 1, false, ""},
        {{"a:", "-360"}, 0, "A:", 360, 0, 1, false, ""},
        {{"c:", "/720", "/1200"}, 13, "C:", 720, 0, 1, false, ""},
        {{"c:", "/jaz", "/2880"}, 13, "C:", 0xFFFF, 0, 0, false, ""},
        {{"c:", "/2880", "/JAZ"}, 0, "C:", 0, 0, 1, true, ""},
        {{"e:", "/JAZ"}, 0, "E:", 0, 0, 0, true, ""},
        {{"c:", "d:"}, 3, "C:", 0, 0, 0, false, ""},
        {{"/w"}, 22, "", 0, 0, 1, false, ""},
        {{"c:", "/X"}, 0, "C:", 0, 0, 0, false, "/X"},
        {{"c:", "/FOO", "second"}, 0, "C:", 0, 0, 0, false, "second"},
        {{"c:", "ThirteenChars"}, 0, "C:", 0, 0, 0, false, "ThirteenCha"},
        {{"1:"}, 0, "1:", 0, 0, 0, false, ""},
        {{"[:"}, 22, "", 0, 0, 0, false, "[:"},
    };
    for (const Case& c : cases) {
        std::string what;
        for (const auto& a : c.args) what += a + " ";
        Parsed p = Parse(c.args);
        EXPECT_EQ(p.status, c.status) << what;
        EXPECT_STREQ(p.o.drive, c.drive) << what;
        // Media size and jaz are compared for accepted lines only. Drive, verify, wipe and label
        // are compared after a refusal too: "/w" alone gives 22 yet must have set wipe.
        if (c.status == 0) {
            EXPECT_EQ(p.o.mediaSize, c.media) << what;
            EXPECT_EQ(p.o.jaz, c.jaz) << what;
        }
        EXPECT_EQ(p.o.verify, c.verify) << what;
        EXPECT_EQ(p.o.wipe, c.wipe) << what;
        EXPECT_STREQ(p.o.label, c.label) << what;
    }
}

// The first label is cut to "LongerLabel" and then replaced by "ab", so a plain string copy would
// leave old letters behind the new terminator.
TEST(FormatOptions, LabelFieldIsZeroFilledBehindTheLabel) {
    Parsed p = Parse({"c:", "LongerLabel1", "ab"});
    ASSERT_EQ(p.status, 0);
    const char want[12] = {'a', 'b'};
    // memcmp covers all 12 bytes, of which want sets two and leaves ten zero. A string comparison
    // would stop at the first zero and miss leftovers.
    EXPECT_EQ(std::memcmp(p.o.label, want, sizeof want), 0);
}

TEST(FormatOptions, OverlongArgumentsAreCutNotOverrun) {
    std::string huge(5000, 'x');
    Parsed p = Parse({"c:", huge});
    EXPECT_EQ(p.status, 0);
    EXPECT_STREQ(p.o.label, "xxxxxxxxxxx");
}

// A label the boot record repair would clear is refused: every byte of the
// argument typed must be printable ASCII. Only the label that stands in the
// end (a later one replaces an earlier one) is judged.
TEST(FormatOptions, LabelsTheBootRecordCannotKeepAreRefused) {
    // The rows judge the outcome of the whole line: a bad label followed by "Sued" passes, the
    // reverse order fails. With both a bad label and no drive, the missing drive decides the
    // status.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
    } const cases[] = {
        {"UTF-8 umlaut", {"c:", "S\xC3\xBC" "d"}, format::kStatusInvalidLabel},
        {"UTF-8 cut by the field", {"c:", "ABCDEFGHIJ\xC3\xA9"}, format::kStatusInvalidLabel},
        {"UTF-8 behind the field", {"c:", "ABCDEFGHIJKL\xC3\xA9"}, format::kStatusInvalidLabel},
        {"a control byte", {"A\x01" "B", "c:"}, format::kStatusInvalidLabel},
        {"DEL", {"c:", "X\x7F"}, format::kStatusInvalidLabel},
        {"a Latin-1 byte", {"c:", "Caf\xE9"}, format::kStatusInvalidLabel},
        {"replaced by a sound one", {"c:", "S\xC3\xBC" "d", "Sued"}, 0},
        {"a sound one replaced by a bad one", {"c:", "Sued", "S\xC3\xBC" "d"}, format::kStatusInvalidLabel},
        {"printable ASCII", {"c:", " !~OS/2 data"}, 0},
        {"a missing drive is told first", {"S\xC3\xBC" "d"}, format::kStatusNoDrive},
    };
    for (const Case& c : cases) EXPECT_EQ(Parse(c.args).status, c.status) << c.name;
}

// What the code means depends on the status: 1 prints it in decimal (16), 7 in hex (0x6E as 6E),
// 15 and 17 as a sector or a count. Others, such as 14 with code 2, do not print it.
TEST(FormatMessages, EveryStatusHasItsText) {
    using namespace format;
    struct Case {
        int status;
        uint32_t code;
        const char* text;
    } const cases[] = {
        {1, 16, "   Error writing to drive D:  code 16\n"},
        {3, 0, "   Only one drive may be specified on the command line\n"},
        {6, 0, "   Drive not found\n"},
        {7, 0x6E, "   Could not access drive D:  6E\n"},
        {8, 0, "   Invalid format specified\n"},
        {9, 0, "   Cannot format drive D:\n   Drive is in use by another process\n"},
        {11, 0, "   Cannot format drive\n"},
        {12, 3, "   Could not complete format      code 3     \n"},
        {13, 0, "   Only one format may be specified for the disk\n"},
        {14, 2, "   Invalid volume label\n   A label may hold only printable ASCII characters (0x20 to 0x7E)\n"},
        {15, 7, "   Bad sector 7 cannot be recorded: it lies outside the volume or in\n"
                "   the boot area, superblock, spareblock or bitmap list\n"},
        {16, 0, "   Disk bad      \n"},
        {17, 2041, "   2041 bad sectors given, the bad sector list holds 2040\n"},
        {22, 0, "   A drive letter was not specified\n"},
        {24, 31, "   Could not determine drive parameters   error 31\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(FailureMessage(c.status, 'D', c.code), c.text) << c.status;
}

TEST(FormatMessages, BannerAndUsage) {
    EXPECT_STREQ(format::kBanner, "\n                         OS/2 HPFS Format Utility\n\n");
    std::string usage = format::kUsage;
    // rfind with start position 0 can match only at the beginning, so this is a test for a prefix.
    EXPECT_EQ(usage.rfind("   To use Pelmark type:\n     Pelmark d: [label] [/W] [/V] [/JAZ]", 0), 0u);
    EXPECT_NE(usage.find("   /JAZ  for use with Iomega JAZ drives.  See quenby.inf for details.\n"),
              std::string::npos);
    EXPECT_EQ(usage.substr(usage.size() - 2), "\n\n");
}

// Device types without a diskette capacity give 0, up to 255, the largest value the type byte can
// hold.
TEST(FormatProcedure, DisketteCapacityByDeviceType) {
    const std::pair<uint8_t, uint32_t> cases[] = {{0, 360}, {1, 1200}, {2, 720}, {7, 1440},
                                                  {9, 2880}, {5, 0}, {3, 0}, {255, 0}};
    // The cast makes a failure print the type as a number; a uint8_t would be printed as a
    // character.
    for (auto [type, kb] : cases) EXPECT_EQ(format::CapacityByDeviceType(type), kb) << int(type);
}

// The partition entry is found by comparing its first sector with the hidden sectors: 2048 matches
// entry 2, so the count 1 becomes 7000.
TEST(FormatProcedure, JazTakesTheCountOfTheMatchingEntry) {
    DriveRecord d{};
    d.mbr.Signature = hpfs::kBootSignature;
    d.mbr.Entries[1].FirstSector = 63;
    d.mbr.Entries[1].SectorCount = 5000;
    d.mbr.Entries[2].FirstSector = 2048;
    d.mbr.Entries[2].SectorCount = 7000;
    hpfs::DeviceParams p{};
    p.Bpb.HiddenSectors = 2048;
    p.Bpb.TotalSectors32 = 1;
    format::JazAdjust(&d, &p);
    EXPECT_EQ(p.Bpb.TotalSectors32.get(), 7000u);
    p.Bpb.HiddenSectors = 99;
    format::JazAdjust(&d, &p);
    EXPECT_EQ(p.Bpb.TotalSectors32.get(), 7000u);  // no entry matches: unchanged
    d.mbr.Signature = 0;
    // 63 would match entry 1 and give 5000 if the signature were not looked at, so an unchanged
    // 7000 proves that it is.
    p.Bpb.HiddenSectors = 63;
    format::JazAdjust(&d, &p);
    EXPECT_EQ(p.Bpb.TotalSectors32.get(), 7000u);  // no partition sector
}

TEST(FormatProcedure, IdentificationBlockUnscramblesToItsText) {
    auto block = format::ScrambledIdBlock();
    // Without this check the comparison below would also pass if neither function changed a byte.
    EXPECT_NE(std::memcmp(block.data(), format::kIdText, format::kIdBlockSize), 0);
    auto plain = format::Unscramble(block.data());
    EXPECT_EQ(std::memcmp(plain.data(), format::kIdText, format::kIdBlockSize), 0);
}

}  // namespace
