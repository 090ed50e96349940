// CheckBootRecord on hand-built boot records.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "drive/ruddock.h"
#include "drive/volume_check.h"
#include "records.h"

using namespace checktest;

namespace {

// Builds a sound boot record in memory for one of three forms, lets a table row change it, and
// checks the one code CheckBootRecord gives for the result. Build fills in the device data and the
// matching boot record; the row's damage function then alters either side, or nothing, and the
// parameterized test compares the verdict. Build has to run first, since the damage works on a
// finished record. Two separate tests cover which rule wins when several are broken, and a null
// record.
enum class Form { HPFS, FAT, Floppy };

struct BootCase {
    std::string name;
    Form form;
    // Gets the whole drive record, so a row can change what the device reports as well as the boot
    // record. Rows without damage pass an empty lambda, because calling an empty std::function
    // throws.
    std::function<void(DriveRecord&)> damage;
    uint32_t expected;
};

void PrintTo(const BootCase& c, std::ostream* os) { *os << c.name; }

// The device side is set first because the record builders get nothing but d, so the size and
// place they write have to come from there. Floppy is a medium, not a third layout: it takes the
// else branch at the end and gets the HPFS record.
void Build(DriveRecord& d, Form form) {
    if (form == Form::Floppy) {
        SetDevice(d, 0, 2880);
        // 18 sectors on 2 heads make 36 a cylinder, so 2880 sectors are 80 whole cylinders.
        d.deviceBPB.Bpb.SectorsPerTrack = 18;
        d.deviceBPB.Bpb.Heads = 2;
        d.removable = 1;
    } else {
        SetDevice(d, 63, 40000);
        d.partitioned = 1;
    }
    if (form == Form::FAT)
        SetFATBootRecord(d);
    else
        SetHPFSBootRecord(d);
}

// Copies 11 bytes without a terminator, so text must hold at least 11 characters; the rows pad
// theirs with spaces.
void Label(DriveRecord& d, const char* text) { std::memcpy(d.obr.VolumeLabel, text, 11); }

// A short jump counts from the byte after its own two: 0x3C lands at 0x3E, just past the parameter
// block, and 0x3B at 0x3D, still inside it. The displacement is signed, so 0x7F is the longest way
// forward and 0x80 means 128 bytes back. The 0xE9 row would land at 0x50, beyond the block, yet is
// refused: the kind of jump counts as well as its target.
const BootCase kCases[] = {
    {"HPFSFormIsSound", Form::HPFS, [](DriveRecord&) {}, kBootSound},
    {"FATFormIsSound", Form::FAT, [](DriveRecord&) {}, kBootSound},
    {"FloppyFormIsSound", Form::Floppy, [](DriveRecord&) {}, kBootSound},
    {"FATFormWithLargeVolumeUsesThe32BitCount", Form::FAT,
     [](DriveRecord& d) {
         // 70000 exceeds 65535, the most a 16-bit count can hold. The record must be rebuilt
         // afterwards, as the one Build made is for 40000 sectors.
         SetDevice(d, 63, 70000);
         SetFATBootRecord(d);
     },
     kBootSound},
    {"ShortestJumpPastTheParameterBlock", Form::HPFS, [](DriveRecord& d) { d.obr.Jump[1] = 0x3C; }, kBootSound},
    {"LongestShortForwardJump", Form::HPFS, [](DriveRecord& d) { d.obr.Jump[1] = 0x7F; }, kBootSound},
    {"PrintableLabelUnderHPFSSignature", Form::HPFS, [](DriveRecord& d) { Label(d, "MY DISK    "); }, kBootSound},
    {"FATLabelWithCodePageCharacters", Form::FAT, [](DriveRecord& d) { Label(d, "\x81NO NAME   "); }, kBootSound},
    {"DeviceWithoutParametersIsNotCompared", Form::HPFS,
     [](DriveRecord& d) { d.deviceBPB = hpfs::DeviceParams{}; }, kBootSound},

    {"ZeroedRecord", Form::HPFS, [](DriveRecord& d) { d.obr = hpfs::BootRecord{}; }, kBootNoSignature},
    {"NoBiosSignature", Form::HPFS, [](DriveRecord& d) { d.obr.BootSignature = 0x55AA; }, kBootNoSignature},
    {"NearJump", Form::HPFS,
     [](DriveRecord& d) { d.obr.Jump[0] = 0xE9; d.obr.Jump[1] = 0x4D; d.obr.Jump[2] = 0x00; }, kBootBadJump},
    {"JumpIntoTheParameterBlock", Form::HPFS, [](DriveRecord& d) { d.obr.Jump[1] = 0x3B; }, kBootBadJump},
    {"BackwardJump", Form::HPFS, [](DriveRecord& d) { d.obr.Jump[1] = 0x80; }, kBootBadJump},
    {"LargeSectors", Form::HPFS, [](DriveRecord& d) { d.obr.Bpb.BytesPerSector = 1024; }, kBootBadSectorSize},
    {"NoSectorSize", Form::FAT, [](DriveRecord& d) { d.obr.Bpb.BytesPerSector = 0; }, kBootBadSectorSize},
    {"NoSize", Form::HPFS,
     [](DriveRecord& d) { d.obr.Bpb.TotalSectors32 = 0; d.obr.Bpb.TotalSectors16 = 0; }, kBootNoSize},
    {"NoSectorsPerTrack", Form::HPFS, [](DriveRecord& d) { d.obr.Bpb.SectorsPerTrack = 0; }, kBootBadGeometry},
    {"TooManySectorsPerTrack", Form::HPFS, [](DriveRecord& d) { d.obr.Bpb.SectorsPerTrack = 64; }, kBootBadGeometry},
    {"NoHeads", Form::Floppy, [](DriveRecord& d) { d.obr.Bpb.Heads = 0; }, kBootBadGeometry},
    {"TooManyHeads", Form::HPFS, [](DriveRecord& d) { d.obr.Bpb.Heads = 257; }, kBootBadGeometry},
    {"FATClusterNotAPowerOfTwo", Form::FAT, [](DriveRecord& d) { d.obr.Bpb.SectorsPerCluster = 3; }, kBootBadFatFields},
    {"FATWithoutFATs", Form::FAT, [](DriveRecord& d) { d.obr.Bpb.NumberOfFATs = 0; }, kBootBadFatFields},
    {"FATWithoutFATSize", Form::FAT, [](DriveRecord& d) { d.obr.Bpb.SectorsPerFAT = 0; }, kBootBadFatFields},
    {"FATWithoutReservedSectors", Form::FAT, [](DriveRecord& d) { d.obr.Bpb.ReservedSectors = 0; }, kBootBadFatFields},
    {"FATWithoutRootDirectory", Form::FAT, [](DriveRecord& d) { d.obr.Bpb.RootEntries = 0; }, kBootBadFatFields},
    {"HPFSIgnoresFATFields", Form::HPFS,
     [](DriveRecord& d) { d.obr.Bpb.SectorsPerCluster = 0; d.obr.Bpb.NumberOfFATs = 0; d.obr.Bpb.SectorsPerFAT = 0; }, kBootSound},
    {"HPFSLabelWithDelete", Form::HPFS, [](DriveRecord& d) { Label(d, "LABEL\x7F     "); }, kBootBadLabel},
    {"HPFSLabelWithControlCharacter", Form::HPFS, [](DriveRecord& d) { Label(d, "\x1FLABEL     "); }, kBootBadLabel},
    {"HiddenSectorsOfAnotherPlace", Form::HPFS, [](DriveRecord& d) { d.obr.Bpb.HiddenSectors = 2048; }, kBootWrongHidden},
    {"SizeOfAnotherVolume", Form::HPFS, [](DriveRecord& d) { d.obr.Bpb.TotalSectors32 = 39999; }, kBootWrongSize},
    // The 16-bit count is the size when it is nonzero, whatever the 32-bit
    // one says: 0x1234 makes the volume 4660 sectors.
    {"StraySixteenBitCount", Form::HPFS, [](DriveRecord& d) { d.obr.Bpb.TotalSectors16 = 0x1234; }, kBootWrongSize},
    {"FloppyOfAnotherCapacity", Form::Floppy,
     [](DriveRecord& d) { d.obr.Bpb.TotalSectors32 = 0; d.obr.Bpb.TotalSectors16 = 1440; }, kBootWrongSize},
};

class CheckBootRecordCase : public testing::TestWithParam<BootCase> {};

TEST_P(CheckBootRecordCase, JudgesTheCopyWithoutChangingIt) {
    const BootCase& c = GetParam();
    auto d = NewRecord();
    Build(*d, c.form);
    c.damage(*d);
    // Taken after the damage, so the comparison shows only what the check itself changed.
    hpfs::BootRecord before = d->obr;
    EXPECT_EQ(CheckBootRecord(d.get()), c.expected);
    EXPECT_EQ(std::memcmp(&before, &d->obr, sizeof before), 0);
}

INSTANTIATE_TEST_SUITE_P(Rules, CheckBootRecordCase, testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

// Jump, sector size and hidden sectors are all wrong, and the jump's code must come back alone,
// since codes are not combined like bits. The signature ranks higher still: the ZeroedRecord row
// fails these rules too, yet reports kBootNoSignature.
TEST(CheckBootRecord, FirstBrokenRuleIsReported) {
    auto d = NewRecord();
    Build(*d, Form::HPFS);
    d->obr.Jump[0] = 0;
    d->obr.Bpb.BytesPerSector = 4096;
    d->obr.Bpb.HiddenSectors = 1;
    EXPECT_EQ(CheckBootRecord(d.get()), kBootBadJump);
}

// Only the value for a sound record, 0, is ruled out; which code a null record gets is left open.
TEST(CheckBootRecord, NullRecordIsNotSound) { EXPECT_NE(CheckBootRecord(nullptr), 0u); }

}  // namespace
