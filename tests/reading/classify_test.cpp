// WhatIsIt on the hand volume: one named case per kind of sector, the
// flags it must set and nothing else, plus the FAT layout on a bare record.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "hpfs/tavrel.h"
#include "tree_volume.h"

using namespace readtest;

namespace {

// The flag bytes by name, in their order.
const char* const kFlagNames[kClassNamedFlags] = {
    "inUse",          "badSector",      "hotFixed",       "hiddenSector",     "partTable",   "bootRecord",
    "bootblock",      "superblock",     "spareblock",     "hotFixMap",        "hotFixArea",  "dnode",
    "dnodeDotDot",    "dnodeTop",       "inDirBand",      "dirBandBlockUsed", "dirBandBitmap", "badSectorMap",
    "bitmapList",     "freeSpaceBitmap", "fileFnode",     "directoryFnode",   "codePageInfo", "codePageData",
    "allocSector",    "spareDnode",     "userIdTable",    "reservedArea",     "fatCopy",     "fatRootDir",
    "iconEA",         "classInfoEA",
};

// Gathers the nonzero named flags with their values, so that comparing the map with the wanted one
// catches a missing flag and a surplus one alike. The names go by position: flag byte i is
// reported under kFlagNames[i].
std::map<std::string, int> SetFlags(const SectorClass& c) {
    std::map<std::string, int> set;
    const uint8_t* f = ClassFlags(&c);
    for (size_t i = 0; i < kClassNamedFlags; ++i)
        if (f[i]) set[kFlagNames[i]] = f[i];
    // The bytes after the named ones must stay zero. EXPECT_EQ lets the loop run on, so one call
    // can report several stray bytes.
    for (size_t i = kClassNamedFlags; i < kClassFlagBytes; ++i) EXPECT_EQ(f[i], 0) << "reserved flag byte " << i;
    return set;
}

constexpr uint32_t kBadInBoot = 5;
constexpr uint32_t kHotFixed = 10500;
constexpr uint32_t kUsedSector = 16;
constexpr uint32_t kDeletedFile = 10600;
constexpr uint32_t kClearedDir = 10650;

// The hand volume with a bad sector, a hot-fix, a file, a deleted file,
// and a few sectors marked used in the bitmaps.
struct Classified : TreeVolume {
    // Sector numbers settled while the volume is built. MakeTreeFile sets alloc through its last
    // argument.
    uint32_t file, alloc, treeFile;
    Classified() {
        // The count in the superblock and the number in the list go together. The sector number
        // goes into word 1 of the list, not word 0.
        Super().BadSectors = 1;
        Word(kBadList, 1) = kBadInBoot;
        Spare().HotFixesUsed = 1;
        // Word 0 of the hot-fix list names the replaced sector. The case for kHotFixed expects the
        // first spare sector as its remapSector.
        Word(kHotFixList, 0) = kHotFixed;
        file = MakeFile(kRootFnode, "file", 600);
        treeFile = MakeTreeFile(kRootFnode, "tree", 3, 2, &alloc);
        // A deleted file: no signature, its sectors free again.
        WriteFnode(kDeletedFile, "gone", kRootFnode, false, 0, 100);
        // The signature is taken away after WriteFnode has set it, and one run of one sector is
        // put right behind the fnode, at 10601. The sector stays free in the bitmap, so its case
        // wants fileFnode without inUse.
        auto& g = FnodeAt(kDeletedFile);
        g.Signature = 0;
        g.Runs.Leaves[0].RunLength = 1;
        g.Runs.Leaves[0].PhysicalSector = kDeletedFile + 1;
        // A live directory fnode whose allocation header has been cleared:
        // CheckFnode gives 0x1F7.
        WriteFnode(kClearedDir, "dir", kRootFnode, true, kRootDnode);
        std::memset(&FnodeAt(kClearedDir).Alloc, 0, sizeof(hpfs::AllocHeader));
        // A clear bit means used. Sector s has bit s % 8 of byte s / 8: for 10650 that is bit 2 of
        // byte 1331, which lies in the third sector of the bitmap. The sum counts from sector 0,
        // so it holds for sectors of band 0 alone.
        for (uint32_t s : {kClearedDir, kUsedSector, kRootDnode, kRootDnode + 1, kRootDnode + 2, kRootDnode + 3, kRootFnode, file,
                           kDirBandStart, kDirBandStart + 1})
            Sector(kBand0Bitmap)[s / 8] &= uint8_t(~(1u << (s % 8)));
        // This bitmap has one bit for a block of four sectors. Clearing bit 0 marks kDirBandStart
        // to kDirBandStart + 3 as used, and the block at kDirBandStart + 4 stays free.
        Sector(kDirBitmap)[0] &= 0xFE;  // the band's first block used
        // Two free sectors that nothing points to. Their first word, the EA type, is what tells
        // them apart from the plain free sector at 15000.
        PutLe16(Sector(10700), hpfs::kEaTypeBinary);
        PutLe16(Sector(10701), hpfs::kEaTypeIcon);
    }
};

// A row of the table. Since remap defaults to 0, the rows without one also check that no
// replacement sector is reported.
struct Case {
    const char* label;
    int64_t sector;          // volume-relative
    std::vector<std::string> want;
    uint32_t remap = 0;
};

// For sectors inside the volume inUse follows the bitmap, not the kind of sector: the superblock
// has it because the fixture cleared its bit, the spareblock lacks it because its bit was left
// alone. Negative numbers count back from the start of the volume, so -kHidden is the partition
// table's sector and -1 the last hidden one.
const Case kCases[] = {
    {"BootRecord", 0, {"bootRecord"}},
    {"Bootblock", 1, {"bootblock"}},
    {"BadSectorInBootblock", kBadInBoot, {"bootblock", "badSector"}},
    {"Superblock", 16, {"inUse", "superblock"}},
    {"Spareblock", 17, {"spareblock"}},
    {"Reserved", 18, {"reservedArea"}},
    {"BitmapList", 21, {"bitmapList"}},
    {"Band0Bitmap", HandVolume::kBand0Bitmap + 3, {"freeSpaceBitmap"}},
    {"Band1Bitmap", HandVolume::kBand1Bitmap, {"freeSpaceBitmap"}},
    {"BadSectorList", HandVolume::kBadList + 3, {"badSectorMap"}},
    {"HotFixList", HandVolume::kHotFixList + 1, {"hotFixMap"}},
    {"SpareSector", HandVolume::kFirstSpare + 2, {"hotFixArea"}},
    {"HotFixedSector", kHotFixed, {"hotFixed"}, HandVolume::kFirstSpare},
    {"DirBandUsedBlock", HandVolume::kDirBandStart, {"inUse", "inDirBand", "dirBandBlockUsed"}},
    {"DirBandFreeBlock", HandVolume::kDirBandStart + 4, {}},
    {"DirBandBitmapSecondSector", HandVolume::kDirBitmap + 1, {"dirBandBitmap"}},
    {"SpareDnode", HandVolume::kSpareDnodes + 4 + 2, {"spareDnode"}},
    {"UserIdTable", HandVolume::kUserIdTable + 7, {"userIdTable"}},
    {"RootDnode", HandVolume::kRootDnode, {"inUse", "dnode", "dnodeDotDot", "dnodeTop"}},
    {"RootFnode", HandVolume::kRootFnode, {"inUse", "directoryFnode"}},
    {"DeletedFileFnode", kDeletedFile, {"fileFnode"}},
    {"DirectoryFnodeHeaderCleared", kClearedDir, {"inUse", "directoryFnode"}},
    {"ClassInfoEA", 10700, {"classInfoEA"}},
    {"IconEA", 10701, {"iconEA"}},
    {"FreeData", 15000, {}},
    {"PartitionSector", -int64_t(HandVolume::kHidden), {"inUse", "hiddenSector", "partTable"}},
    {"HiddenSector", -1, {"inUse", "hiddenSector"}},
};

// GoogleTest finds this by argument type and prints the label in a failure instead of the raw
// bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

class WhatIsItCase : public ::testing::TestWithParam<Case> {};

TEST_P(WhatIsItCase, SetsTheFlagsThatFit) {
    Classified v;
    Opened o(v);
    ASSERT_EQ(o.openStatus(), 0u);
    // Just the bits in 0x1F1 have to be clear. Other bits of the check result may be set without
    // stopping the case.
    ASSERT_EQ(o.checkResult() & 0x1F1, 0u) << std::hex << o.checkResult();
    ASSERT_TRUE(o.drive()->isHPFS);
    const Case& c = GetParam();
    SectorClass sc{};
    sc.sector = int32_t(c.sector);
    sc.sectorValid = 7;  // editor fields stay untouched
    // The sector's contents come from the volume in memory, while the drive record supplies the
    // layout and the bitmaps.
    EXPECT_EQ(WhatIsIt(o.drive(), &sc, v.Sector(c.sector)), 0u);
    std::map<std::string, int> want;
    for (const auto& n : c.want) want[n] = 1;
    EXPECT_EQ(SetFlags(sc), want);
    EXPECT_EQ(sc.remapSector, c.remap);
    EXPECT_EQ(sc.sectorValid, 7);
}

// GoogleTest takes letters, digits and underscores in these names, so a label must have no spaces
// or punctuation.
INSTANTIATE_TEST_SUITE_P(Sectors, WhatIsItCase, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.label); });

// The file's fnode was marked used in the fixture and the allocation sector was not, hence inUse
// on the first and not on the second.
TEST(WhatIsIt, FileFnodeAndAllocationSector) {
    Classified v;
    Opened o(v);
    SectorClass sc{};
    sc.sector = int32_t(v.file);
    WhatIsIt(o.drive(), &sc, v.Sector(v.file));
    EXPECT_EQ(SetFlags(sc), (std::map<std::string, int>{{"inUse", 1}, {"fileFnode", 1}}));
    sc.sector = int32_t(v.alloc);
    WhatIsIt(o.drive(), &sc, v.Sector(v.alloc));
    EXPECT_EQ(SetFlags(sc), (std::map<std::string, int>{{"allocSector", 1}}));
}

// Pins the value that the fixture relies on. The mask keeps the low nine bits, so higher ones may
// differ. The table's row for the same sector still wants directoryFnode.
TEST(WhatIsIt, ClearedDirectoryHeaderIsThe1F7Pattern) {
    Classified v;
    Opened o(v);
    EXPECT_EQ(CheckFnode(o.drive(), v.Sector(kClearedDir)) & 0x1FF, 0x1F7u);
}

TEST(WhatIsIt, HotFixReadFailureHidesTheHotFixes) {
    Classified v;
    Opened o(v);
    // Set by hand after a normal opening, so the hot-fix data on the volume is still good. The
    // same kinds of sector carry hotFixed and hotFixArea in the table above, and this bit alone
    // must suppress both.
    o.drive()->checkResult |= kCheckHotFixReadFailed;
    for (int64_t s : {int64_t(kHotFixed), int64_t(HandVolume::kFirstSpare)}) {
        SectorClass sc{};
        sc.sector = int32_t(s);
        WhatIsIt(o.drive(), &sc, v.Sector(s));
        EXPECT_EQ(sc.hotFixed, 0) << s;
        EXPECT_EQ(sc.hotFixArea, 0) << s;
    }
}

TEST(WhatIsIt, DnodeWhoseParentCannotBeReadIsNoTop) {
    Classified v;
    // Far past the end of the volume, so the parent cannot be looked at. The sector keeps its
    // dnode flag, but it is not called a top on a guess.
    v.DnodeAt(HandVolume::kRootDnode).Parent = 0x7FFFFFF0;
    Opened o(v);
    SectorClass sc{};
    sc.sector = int32_t(HandVolume::kRootDnode);
    WhatIsIt(o.drive(), &sc, v.Sector(HandVolume::kRootDnode));
    EXPECT_EQ(sc.dnodeSector, 1);
    EXPECT_EQ(sc.dnodeTop, 0);
}

// With 9 sectors per FAT the copies take sectors 1 to 9 and 10 to 18. The root directory has 224
// entries of 32 bytes, 7168 bytes or 14 sectors, so it takes 19 to 32. The other BPB fields stay
// zero, so the single sector before the first FAT is not read from the record.
TEST(WhatIsIt, FatLayoutFromTheDeviceParameters) {
    DriveRecord d{};
    d.isFAT = 1;
    d.deviceBPB.Bpb.SectorsPerFAT = 9;
    d.deviceBPB.Bpb.RootEntries = 224;
    uint8_t zero[512] = {};
    // The first and last sector of each area with its neighbours. The buffer is all zeros, so
    // position alone decides. Sector -1 gets no inUse here, unlike on an HPFS drive.
    const struct {
        int32_t sector;
        int fatCopy, rootDir;
    } cases[] = {{0, 0, 0}, {1, 1, 0}, {9, 1, 0}, {10, 2, 0}, {18, 2, 0}, {19, 0, 1}, {32, 0, 1}, {33, 0, 0},
                 {-1, 0, 0}};
    for (const auto& c : cases) {
        SectorClass sc{};
        sc.sector = c.sector;
        WhatIsIt(&d, &sc, zero);
        EXPECT_EQ(sc.fatCopy, c.fatCopy) << c.sector;
        EXPECT_EQ(sc.fatRootDir, c.rootDir) << c.sector;
        EXPECT_EQ(sc.inUse, 0) << c.sector;
    }
}

}  // namespace
