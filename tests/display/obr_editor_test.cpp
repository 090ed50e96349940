// The boot record editor: prompts, conversions, limits and text fields,
// with standard input from a file and standard output captured.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "display/obr_editor.h"
#include "drive/ruddock.h"
#include "drive_fixture.h"
#include "ondisk/layout.h"

namespace {

// Feeds the boot record editor scripted input and checks both the prompts it prints and the bytes
// it leaves in the record. Run writes the input to a file, reopens stdin on it, calls ModifyOBR on
// the fixture's drive and returns the captured output. The editor reads one line per field in a
// fixed order, so an input line reaches its field purely by position, and an empty line keeps the
// current value. The record lives in drive_ and carries over from one Run to the next, so tests
// that loop over cases restore it before each case.
hpfs::BootRecord Sample() {
    hpfs::BootRecord b;
    std::memset(&b, 0, sizeof b);
    b.Jump[0] = 0xEB; b.Jump[1] = 0x4E; b.Jump[2] = 0x90;
    std::memcpy(b.OemName, "OS2 20.0", 8);
    b.Bpb.BytesPerSector = 512;
    b.Bpb.SectorsPerCluster = 1;
    b.Bpb.ReservedSectors = 1;
    b.Bpb.NumberOfFATs = 2;
    b.Bpb.RootEntries = 224;
    b.Bpb.TotalSectors16 = 2880;
    b.Bpb.MediaDescriptor = 0xF0;
    b.Bpb.SectorsPerFAT = 9;
    b.Bpb.SectorsPerTrack = 18;
    b.Bpb.Heads = 2;
    b.Bpb.HiddenSectors = 0;
    b.Bpb.TotalSectors32 = 0;
    b.ExtSignature = 0x28;
    b.SerialNumber = 0x00C0FFEE;
    // The label is padded with NULs, not blanks. The transcripts therefore show "FLOPPY" with
    // nothing after it, while the format is shown with its four blanks.
    std::memcpy(b.VolumeLabel, "FLOPPY\0\0\0\0\0", 11);
    std::memcpy(b.FileSystem, "HPFS    ", 8);
    // Fills the boot code with a varying pattern, wrapping at 256 (index 37 gives 259, stored as
    // 3), so that a stray write there shows up in the whole-record comparisons.
    for (size_t i = 0; i < sizeof b.BootCode; ++i) b.BootCode[i] = uint8_t(i * 7);
    b.BootSignature = 0xAA55;
    return b;
}

// The number of prompts, and so of input lines, in one full pass. It must match the editor's field
// list, since the tests address fields by their place in it.
constexpr int kFields = 17;

// Holds an open drive on a 2880-sector image, with its record replaced by Sample() and marked as
// HPFS. A test that wants the FAT wording switches the two flags itself.
class ObrEditor : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::EnterTestDirectory();
        ASSERT_TRUE(testsupport::MakeImage("floppy.img", 2880));
        ASSERT_EQ(testsupport::BindAndOpen(&drive_, 'A', "floppy.img", "removable"), 0u);
        // Assigned after the open, so the record under test is Sample() whatever the open left in
        // the drive.
        drive_.obr = Sample();
        drive_.isHPFS = 1;
    }
    void TearDown() override {
        CloseDrive(&drive_);
        // Takes stdin off input.txt, so a later read in this process meets end of input and not
        // leftover lines.
        EXPECT_NE(std::freopen("/dev/null", "r", stdin), nullptr);
    }

    // Runs the editor on `input` and returns what it printed.
    std::string Run(const std::string& input) {
        {
            // The inner block closes the stream, which flushes the text to disk before stdin is
            // reopened on the same file.
            std::ofstream f("input.txt", std::ios::binary);
            f << input;
        }
        // Reopening also clears the end-of-file state that the previous run may have left on
        // stdin, so Run can be called repeatedly in one test.
        EXPECT_NE(std::freopen("input.txt", "r", stdin), nullptr);
        testing::internal::CaptureStdout();
        ModifyOBR(&drive_);
        // Pushes out what stdio still buffers, so the captured text is complete.
        std::fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }

    // One line per field: `value` for field `field` (1-based), Enter elsewhere.
    std::string Run(int field, const std::string& value) {
        // Builds all 17 lines. For field 3 and "255" that is two empty lines, "255", then fourteen
        // empty lines, so every other field is kept.
        std::string input;
        for (int i = 1; i <= kFields; ++i) input += (i == field ? value : "") + "\n";
        return Run(input);
    }

    DriveRecord drive_{};
};

// The exact output of a pass with only Enter on Sample() while isHPFS is set. Any change to a
// prompt's wording, spacing or order in the editor has to be repeated here and, where the prompt
// is shared, in kFatTranscript.
const char* kHpfsTranscript =
    "   Operating System      (8 characters)     current name   OS2 20.0\n"
    "   Enter new name or press enter to keep current name\n"
    "   Bytes per sector must be 512             current value  512\n"
    "   Enter new value or press enter to keep current value\n"
    "   Sectors per cluster (power of 2)         current value  1\n"
    "   (Has no meaning to HPFS)\n"
    "   Enter new value or press enter to keep current value\n"
    "   Reserved sectors (normally 1)            current value  1\n"
    "   (Has no meaning to HPFS)\n"
    "   Enter new value or press enter to keep current value\n"
    "   Number of FATs (normally 2)              current value  2\n"
    "   (Has no meaning to HPFS)\n"
    "   Enter new value or press enter to keep current value\n"
    "   Root dir entries (multiple of 32) 32-512 current value  224\n"
    "   (Has no meaning to HPFS)\n"
    "   Enter new value or press enter to keep current value\n"
    "   Sectors on volume (short)                current value  2880\n"
    "   (Must be 0 for HPFS)\n"
    "   Sectors on volume (long) is currently listed as  0\n"
    "   Enter new value or press enter to keep current value\n"
    "   Media descriptor must be F0h             current value  F0\n"
    "   Enter new value or press enter to keep current value\n"
    "   Prefix hex number with 0x\n"
    "   Sectors per FAT (must be calculated)     current value  9\n"
    "   (Has no meaning to HPFS)\n"
    "   Enter new value or press enter to keep current value\n"
    "   Sectors per track                        current value  18\n"
    "   Enter new value or press enter to keep current value\n"
    "   Number of heads                          current value  2\n"
    "   Enter new value or press enter to keep current value\n"
    "   Hidden sectors                           current value  0\n"
    "   Enter new value or press enter to keep current value\n"
    "   Sectors on volume (long)                 current value  0\n"
    "   (Must have value for HPFS)\n"
    "   Sectors on volume (short) is currently listed as  2880\n"
    "   Enter new value or press enter to keep current value\n"
    "   Boot Record signature must be 28h        current value  28\n"
    "   Enter new value or press enter to keep current value\n"
    "   Prefix hex number with 0x\n"
    "   Serial Number                            current value  00C0:FFEE\n"
    "   Prefix hex number with 0x\n"
    "   Do not type in the colon\n"
    "   Enter new value or press enter to keep current value\n"
    "   Volume Label (up to 11 characters)       current label  FLOPPY\n"
    "   Enter new label or press enter to keep current label\n"
    "   Format (must be \"HPFS    \") (8 chars)    current format HPFS    \n"
    "   Enter new format or press enter to keep current format\n";

// The same pass with isFAT set. The notes about HPFS are gone, and the bytes per sector, signature
// and format prompts name other requirements. The current values are still those of Sample(), so
// signature 28 and "HPFS    " appear beside prompts that ask for 29h and "FAT     ".
const char* kFatTranscript =
    "   Operating System      (8 characters)     current name   OS2 20.0\n"
    "   Enter new name or press enter to keep current name\n"
    "   Bytes per sector (power of 2) 256-4096   current value  512\n"
    "   Enter new value or press enter to keep current value\n"
    "   Sectors per cluster (power of 2)         current value  1\n"
    "   Enter new value or press enter to keep current value\n"
    "   Reserved sectors (normally 1)            current value  1\n"
    "   Enter new value or press enter to keep current value\n"
    "   Number of FATs (normally 2)              current value  2\n"
    "   Enter new value or press enter to keep current value\n"
    "   Root dir entries (multiple of 32) 32-512 current value  224\n"
    "   Enter new value or press enter to keep current value\n"
    "   Sectors on volume (short)                current value  2880\n"
    "   Sectors on volume (long) is currently listed as  0\n"
    "   Enter new value or press enter to keep current value\n"
    "   Media descriptor must be F0h             current value  F0\n"
    "   Enter new value or press enter to keep current value\n"
    "   Prefix hex number with 0x\n"
    "   Sectors per FAT (must be calculated)     current value  9\n"
    "   Enter new value or press enter to keep current value\n"
    "   Sectors per track                        current value  18\n"
    "   Enter new value or press enter to keep current value\n"
    "   Number of heads                          current value  2\n"
    "   Enter new value or press enter to keep current value\n"
    "   Hidden sectors                           current value  0\n"
    "   Enter new value or press enter to keep current value\n"
    "   Sectors on volume (long)                 current value  0\n"
    "   Sectors on volume (short) is currently listed as  2880\n"
    "   Enter new value or press enter to keep current value\n"
    "   Boot Record signature must be 29h        current value  28\n"
    "   Enter new value or press enter to keep current value\n"
    "   Prefix hex number with 0x\n"
    "   Serial Number                            current value  00C0:FFEE\n"
    "   Prefix hex number with 0x\n"
    "   Do not type in the colon\n"
    "   Enter new value or press enter to keep current value\n"
    "   Volume Label (up to 11 characters)       current label  FLOPPY\n"
    "   Enter new label or press enter to keep current label\n"
    "   Format (must be \"FAT     \") (8 chars)    current format HPFS    \n"
    "   Enter new format or press enter to keep current format\n";

TEST_F(ObrEditor, EnterEverywhereKeepsTheRecordAndPromptsInBothWordings) {
    const hpfs::BootRecord before = drive_.obr;
    EXPECT_EQ(Run(std::string(kFields, '\n')), kHpfsTranscript);
    EXPECT_EQ(std::memcmp(&before, &drive_.obr, sizeof before), 0);

    // Both flags change together, so the second pass sees a drive that is FAT only. The record
    // itself stays as the first pass left it.
    drive_.isHPFS = 0;
    drive_.isFAT = 1;
    EXPECT_EQ(Run(std::string(kFields, '\n')), kFatTranscript);
    EXPECT_EQ(std::memcmp(&before, &drive_.obr, sizeof before), 0);
}

TEST_F(ObrEditor, EndOfInputKeepsTheRestAndDoesNotWait) {
    const hpfs::BootRecord before = drive_.obr;
    // The first line keeps the name, the second sets bytes per sector, and then the input ends
    // with fifteen fields to go. The HPFS prompt says 512, yet 1024 is stored: the wording is
    // advice, not a limit.
    std::string out = Run("\n1024\n");
    EXPECT_EQ(drive_.obr.Bpb.BytesPerSector, 1024);
    hpfs::BootRecord expected = before;
    expected.Bpb.BytesPerSector = 1024;
    EXPECT_EQ(std::memcmp(&expected, &drive_.obr, sizeof expected), 0);
    EXPECT_NE(out.find("current format"), std::string::npos);  // every prompt still shown
    // Here the input ends before the first field, and the 1024 from the previous run must survive.
    Run("");
    EXPECT_EQ(std::memcmp(&expected, &drive_.obr, sizeof expected), 0);
}

// Reads a field of the copy as a number, by its byte offset and width.
uint32_t FieldAt(const hpfs::BootRecord& b, size_t offset, size_t width) {
    const auto* p = reinterpret_cast<const uint8_t*>(&b) + offset;
    uint32_t v = 0;
    // Assembles the bytes with the lowest first, as the record stores them: 00 02 at offset 11
    // gives 0x0200 = 512. Reading by offset checks the on-disk position too, not just the struct
    // member.
    for (size_t i = 0; i < width; ++i) v |= uint32_t(p[i]) << (8 * i);
    return v;
}

TEST_F(ObrEditor, NumbersConvertInAutomaticBaseAndObeyTheLimits) {
    const hpfs::BootRecord original = Sample();
    // The field is the 1-based prompt number, while offset and width locate the same field in the
    // record's bytes. The two must agree, or the check reads a field that was not edited.
    struct Case {
        int field;
        size_t offset, width;
        const char* input;
        uint32_t stored;  // kKeep: the field keeps its value
    };
    // A marker that no case uses as a real result. A case that expected this very number to be
    // stored would be taken for an unchanged field.
    constexpr uint32_t kKeep = 0xDEADBEEF;
    // A leading 0x means hex and a leading 0 octal, so "010" stores 8. Conversion stops at the
    // first character that doesn't fit: "512abc" gives 512, "abc" gives 0, and "1234ABCD" without
    // its prefix gives 1234. A minus sign wraps in 32 bits, so "-1" becomes 4294967295, which fits
    // a four-byte field but is too large for a two-byte one, which then keeps its value.
    // "-4294967295" wraps to 1.
    const Case cases[] = {
        {2, 11, 2, "0x200", 512},
        {2, 11, 2, "0X400", 1024},
        {2, 11, 2, "010", 8},
        {2, 11, 2, "512abc", 512},
        {2, 11, 2, "abc", 0},
        {2, 11, 2, "  42", 42},
        {2, 11, 2, "65535", 65535},
        {2, 11, 2, "65536", kKeep},
        {2, 11, 2, "-1", kKeep},
        {3, 13, 1, "255", 255},
        {3, 13, 1, "256", kKeep},
        {4, 14, 2, "0", 0},
        {5, 16, 1, "0x100", kKeep},
        {6, 17, 2, "512", 512},
        {7, 19, 2, "0", 0},
        {8, 21, 1, "0xF8", 0xF8},
        {8, 21, 1, "248", 0xF8},
        {9, 22, 2, "0xFFFF", 0xFFFF},
        {10, 24, 2, "70000", kKeep},
        {10, 24, 2, "63", 63},
        {11, 26, 2, "255", 255},
        {12, 28, 4, "-1", 4294967295u},
        {12, 28, 4, "0xFFFFFFFF", 4294967295u},
        // Beyond 32 bits: the conversion's largest result is stored.
        {12, 28, 4, "4294967296", 4294967295u},
        {12, 28, 4, "99999999999999999999999", 4294967295u},
        {12, 28, 4, "-4294967296", 4294967295u},
        {12, 28, 4, "-4294967295", 1},
        {13, 32, 4, "0x100000000", 4294967295u},
        {15, 39, 4, "99999999999", 4294967295u},
        {2, 11, 2, "4294967296", kKeep},
        {13, 32, 4, "4194304", 4194304},
        {14, 38, 1, "0x29", 0x29},
        {14, 38, 1, "41", 0x29},
        {15, 39, 4, "0x1234ABCD", 0x1234ABCD},
        {15, 39, 4, "1234ABCD", 1234},
    };
    for (const Case& c : cases) {
        // Starts each case from the same record, so that a value stored by one case can't hide a
        // failure in the next.
        drive_.obr = original;
        Run(c.field, c.input);
        const uint32_t want = c.stored == kKeep ? FieldAt(original, c.offset, c.width) : c.stored;
        EXPECT_EQ(FieldAt(drive_.obr, c.offset, c.width), want) << "field " << c.field << " input " << c.input;
        // Nothing else moved.
        hpfs::BootRecord others = drive_.obr;
        // Puts the original bytes back over the edited field in a copy. Whatever still differs
        // from the original was changed outside that field.
        std::memcpy(reinterpret_cast<uint8_t*>(&others) + c.offset,
                    reinterpret_cast<const uint8_t*>(&original) + c.offset, c.width);
        EXPECT_EQ(std::memcmp(&others, &original, sizeof others), 0) << "field " << c.field;
    }
}

TEST_F(ObrEditor, SerialIsShownAsHalvesOnTheNextRun) {
    // The first run stores the number and the second, with Enter everywhere, prints it: 0x1234ABCD
    // is split into its high half 1234 and low half ABCD.
    Run(15, "0x1234ABCD");
    std::string out = Run(std::string(kFields, '\n'));
    EXPECT_NE(out.find("   Serial Number                            current value  1234:ABCD\n"), std::string::npos);
}

TEST_F(ObrEditor, LongTotalPromptShowsTheShortTotalAsItNowStands) {
    std::string input;
    for (int i = 1; i <= kFields; ++i) {
        // Field 7 is the short total and field 13 the long one. The prompt for field 13 must quote
        // the 0 entered six fields earlier, not the 2880 the record held when the editor started.
        if (i == 7) input += '0';
        input += '\n';
    }
    std::string out = Run(input);
    EXPECT_NE(out.find("   Sectors on volume (short) is currently listed as  0\n"), std::string::npos);
}

TEST_F(ObrEditor, TextFieldsArePaddedAndOverLongTextIsIgnored) {
    const hpfs::BootRecord original = Sample();
    // Short names and formats are padded with blanks, short labels with NULs. Text longer than the
    // field is dropped whole, not cut: nine characters for the eight-byte name leave it unchanged.
    // Expected labels with NULs are built with an explicit length, because a plain literal would
    // end at the first NUL.
    struct Case {
        int field;
        const char* input;
        size_t offset, width;
        std::string stored;  // empty: unchanged
    } cases[] = {
        {1, "IBM", 3, 8, "IBM     "},
        {1, "MSWIN4.1", 3, 8, "MSWIN4.1"},
        {1, "TOOLONG99", 3, 8, ""},
        {1, "a b", 3, 8, "a b     "},
        {16, "ABCDEFGH", 43, 11, std::string("ABCDEFGH\0\0\0", 11)},
        {16, "ELEVENCHARS", 43, 11, "ELEVENCHARS"},
        {16, "TWELVECHARSX", 43, 11, ""},
        {16, "x", 43, 11, std::string("x\0\0\0\0\0\0\0\0\0\0", 11)},
        {17, "HPFS", 54, 8, "HPFS    "},
        {17, "fat16", 54, 8, "fat16   "},
        {17, "NINECHARS", 54, 8, ""},
    };
    for (const Case& c : cases) {
        drive_.obr = original;
        Run(c.field, c.input);
        const char* field = reinterpret_cast<const char*>(&drive_.obr) + c.offset;
        const char* before = reinterpret_cast<const char*>(&original) + c.offset;
        std::string want = c.stored.empty() ? std::string(before, c.width) : c.stored;
        EXPECT_EQ(std::string(field, c.width), want) << "field " << c.field << " input " << c.input;
    }
}

// Lines of up to 255 characters are read whole; a longer line is ignored
// and read to its end, so the next field gets the next line.
TEST_F(ObrEditor, LinesLongerThanTheBufferAreIgnoredWhole) {
    // The leading zeros make this octal, and its last digit is the only one that counts: 7 is
    // stored only if all 255 characters were read.
    const std::string longest = std::string(254, '0') + "7";   // 255 characters
    // One character over the limit. Converting the line, whole or cut at 255 characters, would
    // store 0 in reserved sectors, so finding the old 1 there shows that it was ignored.
    const std::string tooLong = std::string(255, '0') + "9";   // 256 characters
    // The 10000 characters must be consumed up to their newline. If a rest stayed in the input,
    // the following prompts would take pieces of it and 1024 would not reach bytes per sector.
    // Four lines are written out and thirteen are empty, which makes 17.
    std::string input = std::string(10000, 'Q') + "\n"  // OEM name
                        + "1024\n"                      // bytes per sector
                        + longest + "\n"                // sectors per cluster
                        + tooLong + "\n"                // reserved sectors
                        + std::string(13, '\n');
    Run(input);
    EXPECT_EQ(std::string(drive_.obr.OemName, 8), "OS2 20.0");
    EXPECT_EQ(drive_.obr.Bpb.BytesPerSector, 1024);
    EXPECT_EQ(drive_.obr.Bpb.SectorsPerCluster, 7);
    EXPECT_EQ(drive_.obr.Bpb.ReservedSectors, 1);
    EXPECT_EQ(std::string(drive_.obr.FileSystem, 8), "HPFS    ");
}

TEST_F(ObrEditor, CurrentTextsAreShownSafely) {
    // Sent raw to a terminal, escape followed by [2J clears the screen. The prompt has to show the
    // escape as a blank and leave the harmless characters after it readable.
    std::memcpy(drive_.obr.VolumeLabel, "A\x1B[2JB\0\0\0\0\0\0", 11);
    std::string out = Run(std::string(kFields, '\n'));
    EXPECT_NE(out.find("current label  A [2JB\n"), std::string::npos);
    EXPECT_EQ(out.find('\x1B'), std::string::npos);
}

// There is nothing to compare here: the test passes if the call returns without touching a record.
TEST_F(ObrEditor, NullRecordIsIgnored) {
    ModifyOBR(nullptr);
}

}  // namespace
