// CheckFnode and CheckAlloc patterns, DecodeDirEntry and the name rules.
#include <gtest/gtest.h>

#include <cstring>

#include "drive/ruddock.h"
#include "drive/structure_checks.h"
#include "drive_fixture.h"
#include "drive/entry_record.h"
#include "platform/drivetable.h"

using namespace testsupport;

namespace {

// Builds HPFS sectors by hand, then damages them field by field to pin down which result bits
// CheckFnode and CheckAlloc set or clear. FileFnode, DirFnode and LeafAlloc supply sound sectors,
// Deleted turns an fnode into its erased form, and PutEntry lays out directory entries for
// DecodeDirEntry. Most expectations mask the result first, because a kind of sector is recognised
// by a pattern under a mask and not by the whole value. ChecksTest opens a memory drive of kVolume
// sectors, so sector numbers from 20000 up are out of range there; the remaining tests need no
// open drive.
constexpr uint32_t kVolume = 20000;

class ChecksTest : public ::testing::Test {
protected:
    DriveRecord d{};
    // The image has to be registered before BindAndOpen, which looks it up by the name after
    // "mem:". ClearDrives comes first so that letter X is free to bind.
    void SetUp() override {
        EnterTestDirectory();
        platform::ClearDrives();
        MakeMemoryImage("checks", kVolume);
        ASSERT_EQ(BindAndOpen(&d, 'X', "mem:checks"), 0u);
    }
    // Closes the drive before its medium is unregistered, and unregisters the medium so that the
    // next test starts with a new one under the same name.
    void TearDown() override {
        CloseDrive(&d);
        ruddock::RegisterMemoryMedium("checks", nullptr);
        platform::ClearDrives();
    }
};

// A live file with two runs. The counts add up to the eight leaves an fnode holds (6 free + 2
// used), and the runs cover logical sectors 0-2 and 3-4 without a gap. Tests that spoil one field
// depend on everything else here being consistent.
hpfs::Fnode FileFnode() {
    hpfs::Fnode f{};
    f.Signature = hpfs::kFnodeSig;
    f.NameLength = 8;
    std::memcpy(f.Name, "FILE.TXT", 8);
    f.Parent = 1000u;
    f.Alloc.FreeEntries = 6;
    f.Alloc.UsedEntries = 2;
    // Offset of the first unused slot: an 8-byte header plus two 12-byte leaves gives 32.
    f.Alloc.FirstFree = uint16_t(8 + 2 * 12);
    f.Runs.Leaves[0] = {le32{}, le32{}, le32{}};
    f.Runs.Leaves[0].LogicalSector = 0u;
    f.Runs.Leaves[0].RunLength = 3u;
    f.Runs.Leaves[0].PhysicalSector = 2000u;
    f.Runs.Leaves[1].LogicalSector = 3u;
    f.Runs.Leaves[1].RunLength = 2u;
    f.Runs.Leaves[1].PhysicalSector = 3000u;
    // 2500 bytes round up to five 512-byte sectors, which equals the run lengths 3 + 2. Changing
    // either side alone breaks the contents test.
    f.FileSize = 2500u;  // five sectors
    f.EaOffset = uint16_t(196);
    return f;
}

// The root fnode as the formatter writes it.
hpfs::Fnode RootFnode() {
    hpfs::Fnode f{};
    f.Signature = hpfs::kFnodeSig;
    f.Parent = 1008u;
    f.DirFlag = 1;
    f.Alloc.FreeEntries = 7;
    f.Alloc.UsedEntries = 1;
    f.Alloc.FirstFree = uint16_t(20);
    f.Runs.Leaves[0].PhysicalSector = 1004u;
    // Byte 76 is the start of the second leaf, one 12-byte slot after the first at byte 64. The
    // all-ones logical sector there ends the list after the single run.
    PutLe32(reinterpret_cast<uint8_t*>(&f) + 76, 0xFFFFFFFF);
    f.EaOffset = uint16_t(196);
    return f;
}

// Differs from the root in having a name and its own dnode block. The block number must stay a
// multiple of four, as 4000 is.
hpfs::Fnode DirFnode() {
    hpfs::Fnode f = RootFnode();
    f.NameLength = 3;
    std::memcpy(f.Name, "DIR", 3);
    f.Parent = 1008u;
    f.Runs.Leaves[0].PhysicalSector = 4000u;
    return f;
}

// What a deletion leaves: no signature, no used entries.
hpfs::Fnode Deleted(hpfs::Fnode f) {
    f.Signature = 0u;
    // The sum of both counts has to survive, or the header test would fail: 6 + 2 becomes 8 + 0
    // for a file, 7 + 1 becomes 8 + 0 for a directory. FirstFree and the runs keep their old
    // values.
    f.Alloc.FreeEntries = uint8_t(f.Alloc.FreeEntries + f.Alloc.UsedEntries);
    f.Alloc.UsedEntries = 0;
    return f;
}

TEST_F(ChecksTest, FnodePatternsTheLibrariesRelyOn) {
    auto file = FileFnode();
    // The low eight bits are the single tests and 0x100 marks a directory, so a sound file gives
    // 0xFF and a sound directory 0x1FF.
    EXPECT_EQ(CheckFnode(&d, &file) & 0x1FF, 0xFFu);
    auto root = RootFnode();
    EXPECT_EQ(CheckFnode(&d, &root) & 0x1FF, 0x1FFu);
    EXPECT_EQ(CheckFnode(&d, &root) & 0x10000, 0u);  // the root has no name
    auto dir = DirFnode();
    EXPECT_EQ(CheckFnode(&d, &dir) & 0x101F7, 0x101F7u);
    EXPECT_EQ(CheckFnode(&d, &dir) & 0x101, 0x101u);
    // A directory recreated by undelete has a cleared allocation header.
    auto recreated = dir;
    // Zero free plus zero used no longer makes eight, so exactly bit 0x08 drops out: 0x1FF becomes
    // 0x1F7. The 0x101F7 mask leaves that bit out and therefore accepts both kinds of directory.
    std::memset(&recreated.Alloc, 0, sizeof recreated.Alloc);
    EXPECT_EQ(CheckFnode(&d, &recreated) & 0x1FF, 0x1F7u);
    EXPECT_EQ(CheckFnode(&d, &recreated) & 0x101F7, 0x101F7u);

    auto goneFile = Deleted(file);
    // Mask 0x17F ignores bit 0x80. Of what is left, a deleted file lacks the signature bit 0x01
    // and the directory bit 0x100, which gives 0x7E; a deleted directory keeps 0x100 and gives
    // 0x17E.
    EXPECT_EQ(CheckFnode(&d, &goneFile) & 0x17F, 0x7Eu);
    auto goneDir = Deleted(dir);
    EXPECT_EQ(CheckFnode(&d, &goneDir) & 0x17F, 0x17Eu);
    EXPECT_EQ(CheckFnode(&d, &goneDir) & 0x1F6, 0x1F6u);
    // A deleted file is no directory and vice versa.
    EXPECT_NE(CheckFnode(&d, &goneFile) & 0x1F6, 0x1F6u);
    EXPECT_NE(CheckFnode(&d, &goneDir) & 0x17F, 0x7Eu);

    // Blank and text sectors must match neither deleted pattern, since without a signature only
    // the other fields tell a deleted fnode from unrelated data.
    uint8_t zeros[512] = {};
    uint32_t z = CheckFnode(&d, zeros);
    EXPECT_NE(z & 0x17F, 0x7Eu);
    EXPECT_NE(z & 0x17F, 0x17Eu);
    uint8_t text[512];
    // The literal has 21 characters, so i % 21 wraps before the terminating zero and the buffer
    // holds text only.
    for (int i = 0; i < 512; ++i) text[i] = uint8_t("The quick brown fox. "[i % 21]);
    uint32_t t = CheckFnode(&d, text);
    EXPECT_NE(t & 0x17F, 0x7Eu);
    EXPECT_NE(t & 0x17F, 0x17Eu);
}

TEST_F(ChecksTest, EachFnodeTestHasItsBit) {
    struct Case { const char* what; void (*spoil)(hpfs::Fnode&); uint32_t bit; };
    // Boundary values are chosen to fail one test alone. "run far" starts at 19999 with length 2
    // and so ends one sector past the volume; "run empty" uses lengths 5 and 0, whose total still
    // matches the file size; "size" asks for six sectors where the runs hold five.
    const Case cases[] = {
        {"signature", [](hpfs::Fnode& f) { f.Signature = 0u; }, kFnodeSignature},
        {"name char", [](hpfs::Fnode& f) { f.Name[2] = '*'; }, kFnodeName},
        {"name zero", [](hpfs::Fnode& f) { f.Name[1] = 0; }, kFnodeName},
        {"name length", [](hpfs::Fnode& f) { f.NameLength = 255; }, kFnodeName},
        {"parent 0", [](hpfs::Fnode& f) { f.Parent = 0u; }, kFnodeParent},
        {"parent far", [](hpfs::Fnode& f) { f.Parent = kVolume; }, kFnodeParent},
        {"header sum", [](hpfs::Fnode& f) { f.Alloc.FreeEntries = 7; }, kFnodeAllocHeader},
        {"first free", [](hpfs::Fnode& f) { f.Alloc.FirstFree = uint16_t(40); }, kFnodeAllocHeader},
        {"ea inline", [](hpfs::Fnode& f) { f.EaInline = uint16_t(400); }, kFnodeEaFields},
        {"ea sector", [](hpfs::Fnode& f) { f.EaSize = 100u; f.EaSector = 0u; }, kFnodeEaFields},
        {"run far", [](hpfs::Fnode& f) { f.Runs.Leaves[1].PhysicalSector = kVolume - 1; }, kFnodeRuns},
        {"run empty", [](hpfs::Fnode& f) { f.Runs.Leaves[0].RunLength = 5u; f.Runs.Leaves[1].RunLength = 0u; }, kFnodeRuns},
        {"dir flag", [](hpfs::Fnode& f) { f.DirFlag = 4; }, kFnodeDirFlag},
        {"size", [](hpfs::Fnode& f) { f.FileSize = 512u * 6; }, kFnodeContents},
    };
    for (const auto& c : cases) {
        // A new fnode for each case keeps damage from adding up, which the check of the other bits
        // relies on.
        auto f = FileFnode();
        c.spoil(f);
        uint32_t r = CheckFnode(&d, &f);
        EXPECT_EQ(r & c.bit, 0u) << c.what;
        EXPECT_EQ(r & 0xFF & ~c.bit, 0xFFu & ~c.bit) << c.what;  // the other tests still pass
    }
    auto dir = DirFnode();
    // 4002 is inside the volume, but 4002 % 4 is 2. Sector 0 below fails the run test as well.
    dir.Runs.Leaves[0].PhysicalSector = 4002u;  // not a dnode block
    EXPECT_EQ(CheckFnode(&d, &dir) & kFnodeContents, 0u);
    dir.Runs.Leaves[0].PhysicalSector = 0u;
    EXPECT_EQ(CheckFnode(&d, &dir) & (kFnodeRuns | kFnodeContents), 0u);
}

TEST_F(ChecksTest, EmptyAndInternalFiles) {
    auto empty = FileFnode();
    // FirstFree still says 32 from the two-run fixture. With no entry in use the header test
    // accepts that.
    empty.FileSize = 0u;
    empty.Alloc.FreeEntries = 8;
    empty.Alloc.UsedEntries = 0;
    EXPECT_EQ(CheckFnode(&d, &empty) & 0x1FF, 0xFFu);
    auto internal = FileFnode();
    internal.Alloc.Flags = hpfs::kAllocInternal;
    // Internal entries take 8 bytes where leaves take 12, so the same 96 bytes hold twelve of
    // them: 11 free + 1 used, with the first free slot at 8 + 8 = 16.
    internal.Alloc.FreeEntries = 11;
    internal.Alloc.UsedEntries = 1;
    internal.Alloc.FirstFree = uint16_t(16);
    std::memset(internal.Runs.Raw, 0, sizeof internal.Runs.Raw);
    internal.Runs.Internals[0].LogicalSector = 0xFFFFFFFFu;
    internal.Runs.Internals[0].ChildSector = 5000u;
    // Far more than the fnode itself could account for. The runs are in the child sector, so the
    // size is not held against them here.
    internal.FileSize = 1000000u;
    EXPECT_EQ(CheckFnode(&d, &internal) & 0x1FF, 0xFFu);
}

TEST(ChecksWithoutAVolume, OnlyNonzeroIsJudged) {
    // An empty record gives no volume size, so sector 3000000 passes. Once the superblock
    // signature and a total of 10000 are filled in, the same fnode fails the run test.
    DriveRecord d{};
    auto file = FileFnode();
    file.Runs.Leaves[1].PhysicalSector = 3000000u;
    EXPECT_EQ(CheckFnode(&d, &file) & 0x1FF, 0xFFu);
    d.superblock.Signature1 = hpfs::kSuperSig1;
    d.superblock.TotalSectors = 10000u;
    EXPECT_EQ(CheckFnode(&d, &file) & kFnodeRuns, 0u);
    EXPECT_EQ(CheckFnode(&d, nullptr), 0u);
    EXPECT_EQ(CheckFnode(nullptr, &file), 0u);
}

// A sound leaf sector: 37 free + 3 used make 40 slots, logical starts are 0, 10 and 20, and the
// physical runs begin at 6000, 6100 and 6200. The wide gaps let a case move one run without
// touching another by accident.
hpfs::AllocSector LeafAlloc() {
    hpfs::AllocSector a{};
    a.Signature = hpfs::kAllocSig;
    a.Self = 5000u;
    a.Parent = 1200u;
    a.Alloc.FreeEntries = 37;
    a.Alloc.UsedEntries = 3;
    a.Alloc.FirstFree = uint16_t(8 + 3 * 12);
    uint32_t logical = 0;
    for (uint32_t i = 0; i < 3; ++i) {
        a.Runs.Leaves[i].LogicalSector = logical;
        a.Runs.Leaves[i].RunLength = 10u;
        a.Runs.Leaves[i].PhysicalSector = 6000u + 100 * i;
        logical += 10;
    }
    return a;
}

TEST_F(ChecksTest, AllocationSectorPatterns) {
    auto a = LeafAlloc();
    // The last two arguments are the sector's own number and its parent's, compared with Self and
    // Parent.
    EXPECT_EQ(CheckAlloc(&d, &a, 5000, 1200), 0xFFu);
    auto deleted = a;
    deleted.Signature = 0u;
    deleted.Alloc.FreeEntries = 40;
    deleted.Alloc.UsedEntries = 0;
    EXPECT_EQ(CheckAlloc(&d, &deleted, 5000, 1200) & 0xFF, 0xFEu);
    // Deleted internal sectors may have lost their internal flag.
    hpfs::AllocSector in{};
    in.Self = 5004u;
    in.Parent = 1200u;
    // Counts 40 slots as a leaf would, although the entry is an internal one. The live form below
    // counts 60: 59 free + 1 used.
    in.Alloc.FreeEntries = 40;
    in.Runs.Internals[0].LogicalSector = 0xFFFFFFFFu;
    in.Runs.Internals[0].ChildSector = 5000u;
    EXPECT_EQ(CheckAlloc(&d, &in, 5004, 1200) & 0xFE, 0xFEu);
    in.Signature = hpfs::kAllocSig;
    in.Alloc.Flags = hpfs::kAllocInternal;
    in.Alloc.FreeEntries = 59;
    in.Alloc.UsedEntries = 1;
    in.Alloc.FirstFree = uint16_t(16);
    EXPECT_EQ(CheckAlloc(&d, &in, 5004, 1200), 0xFFu);

    struct Case { const char* what; void (*spoil)(hpfs::AllocSector&); uint32_t bit; };
    // "order" moves the third run from 20 to 25, so a gap counts as disorder too. The runs from
    // 4995 and 1195 are ten sectors long and so take in 5000 and 1200; the one from 6105 runs into
    // 6100-6109.
    const Case cases[] = {
        {"self", [](hpfs::AllocSector& x) { x.Self = 5001u; }, kAllocSelf},
        {"parent", [](hpfs::AllocSector& x) { x.Parent = 5000u; }, kAllocParent},
        {"parent far", [](hpfs::AllocSector& x) { x.Parent = kVolume + 5; }, kAllocParent},
        {"header", [](hpfs::AllocSector& x) { x.Alloc.FreeEntries = 30; }, kAllocHeaderOk},
        {"run far", [](hpfs::AllocSector& x) { x.Runs.Leaves[2].PhysicalSector = kVolume - 5; }, kAllocEntriesInVolume},
        {"order", [](hpfs::AllocSector& x) { x.Runs.Leaves[2].LogicalSector = 25u; }, kAllocInOrder},
        {"covers self", [](hpfs::AllocSector& x) { x.Runs.Leaves[1].PhysicalSector = 4995u; }, kAllocNoSelfReference},
        {"covers owner", [](hpfs::AllocSector& x) { x.Runs.Leaves[0].PhysicalSector = 1195u; }, kAllocNoSelfReference},
        {"overlap", [](hpfs::AllocSector& x) { x.Runs.Leaves[2].PhysicalSector = 6105u; }, kAllocNoOverlap},
    };
    for (const auto& c : cases) {
        auto x = LeafAlloc();
        c.spoil(x);
        uint32_t r = CheckAlloc(&d, &x, 5000, 1200);
        EXPECT_EQ(r & c.bit, 0u) << c.what;
        EXPECT_EQ(r & 0xFF & ~c.bit, 0xFFu & ~c.bit) << c.what;
    }
    auto crazy = LeafAlloc();
    crazy.Alloc.UsedEntries = 200;  // more than fit: nothing read past the sector
    // An impossible count clears the header bit and the bits that judge entries, so no entry is
    // vouched for.
    EXPECT_EQ(CheckAlloc(&d, &crazy, 5000, 1200) & 0xF8, 0u);
}

// An entry in a dnode-sized buffer, at `offset`.
uint8_t* PutEntry(uint8_t* dnode, uint32_t offset, const char* name, uint8_t flags, uint32_t down) {
    uint32_t n = uint32_t(std::strlen(name));
    auto* e = reinterpret_cast<hpfs::DirEntry*>(dnode + offset);
    uint32_t len = hpfs::DirEntryLength(n, flags & hpfs::kEntryDown);
    e->Length = uint16_t(len);
    e->Flags = flags;
    e->Fnode = 1234u;
    e->FileSize = 99u;
    e->NameLength = uint8_t(n);
    std::memcpy(e->Name, name, n);
    // The down pointer fills the last four bytes of the entry: at offset 100 with length 40 it is
    // stored at 136.
    if (flags & hpfs::kEntryDown) PutLe32(dnode + offset + len - 4, down);
    return dnode + offset;
}

TEST(DecodeDirEntry, DecodesEntriesWithAndWithoutDownPointers) {
    alignas(4) uint8_t dnode[2048] = {};
    EntryRecord r;
    // The fill makes any byte the decoder leaves unwritten show up in the checks below.
    std::memset(&r, 0xAA, sizeof r);
    uint8_t* e = PutEntry(dnode, 20, "README.TXT", 0, 0);
    ASSERT_EQ(DecodeDirEntry(nullptr, &r, e), 0u);
    EXPECT_EQ(r.down.get(), 0u);
    EXPECT_EQ(r.entry.Length.get(), 44u);
    EXPECT_EQ(r.entry.Fnode.get(), 1234u);
    EXPECT_STREQ(r.entry.Name, "README.TXT");
    EXPECT_EQ(r.raw[44], 0);  // nothing of the 0xAA fill is left behind

    // Decodes into the same record, so the shorter name must not keep the tail of README.TXT.
    e = PutEntry(dnode, 100, "ABC", hpfs::kEntryDown, 4444);
    ASSERT_EQ(DecodeDirEntry(nullptr, &r, e), 0u);
    EXPECT_EQ(r.down.get(), 4444u);
    EXPECT_STREQ(r.entry.Name, "ABC");
    EXPECT_EQ(r.entry.Length.get(), 40u);

    e = PutEntry(dnode, 200, "\xFF", hpfs::kEntryEnd, 0);  // the end entry
    EXPECT_EQ(DecodeDirEntry(nullptr, &r, e), 0u);
}

TEST(DecodeDirEntry, RefusesInconsistentEntries) {
    struct Case { const char* what; uint16_t length; uint8_t nameLength; uint8_t flags; };
    // The lengths are multiples of four, so other rules must refuse them: a ten-character name
    // needs 44 bytes, not 32, and five characters with a down pointer need 40, not 36.
    const Case cases[] = {
        {"no name", 32, 0, 0},
        {"name too long", 292, 255, 0},
        {"length too short for the name", 32, 10, 0},
        {"no room for the down pointer", 36, 5, hpfs::kEntryDown},
        {"too long", 296, 10, 0},
        {"zero length", 0, 1, 0},
    };
    for (const auto& c : cases) {
        alignas(4) uint8_t dnode[2048] = {};
        auto* e = reinterpret_cast<hpfs::DirEntry*>(dnode + 20);
        e->Length = c.length;
        e->NameLength = c.nameLength;
        e->Flags = c.flags;
        EntryRecord r;
        EXPECT_EQ(DecodeDirEntry(nullptr, &r, e), 1u) << c.what;
        // A refusal also sets Length to 0, so nothing of the bad entry's length reaches the
        // caller.
        EXPECT_EQ(r.entry.Length.get(), 0u) << c.what;
    }
    EntryRecord r;
    uint8_t dummy[64] = {};
    EXPECT_EQ(DecodeDirEntry(nullptr, nullptr, dummy), 87u);
    EXPECT_EQ(DecodeDirEntry(nullptr, &r, nullptr), 87u);
}

TEST(Names, CharactersAndNames) {
    for (uint32_t c : {uint32_t('a'), uint32_t('Z'), uint32_t('0'), uint32_t(' '), uint32_t('.'), uint32_t('!'),
                       uint32_t('~'), 0x80u, 0xE1u, 0xFFu})
        EXPECT_NE(IsValidNameChar(c), 0u) << c;
    for (uint32_t c : {0u, 1u, 0x1Fu, uint32_t('"'), uint32_t('*'), uint32_t('/'), uint32_t(':'), uint32_t('<'),
                       uint32_t('>'), uint32_t('?'), uint32_t('\\'), uint32_t('|'), 0x100u})
        EXPECT_EQ(IsValidNameChar(c), 0u) << c;

    // The two strings straddle the limit: 254 characters pass, 255 do not.
    std::string longest(254, 'x'), tooLong(255, 'x');
    for (const char* n : {"A", "README.TXT", "Long file name with spaces.text", "a.b.c", longest.c_str()})
        EXPECT_NE(IsValidName(n), 0u) << n;
    // "." and ".." are refused as whole names although the dot is a valid character.
    for (const char* n : {"", ".", "..", "A*B", "dir\\file", "tab\there", tooLong.c_str()})
        EXPECT_EQ(IsValidName(n), 0u) << n;
    EXPECT_EQ(IsValidName(nullptr), 0u);
}

}  // namespace
