// hpfs-info's sector description: the first of the sector editor's
// descriptions whose flags hold, and the names of every flag set.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "info/report.h"

namespace {

// Checks two text functions on records filled in memory, without opening an image. Each table row
// pairs a setter with the exact text expected; the loop applies the setter to a fresh DriveRecord
// and SectorClass and compares what DescribeSector returns. Rows share no state, so a row must set
// every field its text depends on. ClassFlagNames is checked separately, on one SectorClass that
// is reset before each new group of flags.
struct Case {
    const char* name;
    std::function<void(DriveRecord&, SectorClass&)> set;
    const char* description;
};

TEST(DescribeSector, FirstMatchInTheEditorsOrder) {
    const Case cases[] = {
        {"nothing: free", [](DriveRecord&, SectorClass&) {}, "Free Sector"},
        {"in use: data", [](DriveRecord&, SectorClass& c) { c.inUse = 1; }, "Data Sector"},
        {"any FAT sector is data", [](DriveRecord& d, SectorClass&) { d.isFAT = 1; }, "Data Sector"},
        {"bad before everything", [](DriveRecord&, SectorClass& c) { c.badSector = c.bootblock = c.inUse = 1; },
         "Bad sector"},
        {"hot-fixed names its replacement",
         [](DriveRecord&, SectorClass& c) {
             // The hot fix must win over the superblock flag set with it, and remapSector appears
             // in the text in decimal.
             c.hotFixed = 1;
             c.remapSector = 36;
             c.superblockSector = 1;
         },
         "remapped to sector 36"},
        {"partition table before hidden", [](DriveRecord&, SectorClass& c) { c.partTable = c.hiddenSector = 1; },
         "Partition Table"},
        {"hidden", [](DriveRecord&, SectorClass& c) { c.hiddenSector = c.inUse = 1; }, "Hidden Sector"},
        {"boot record", [](DriveRecord&, SectorClass& c) { c.bootRecord = 1; }, "OS/2 Boot Record"},
        {"superblock", [](DriveRecord&, SectorClass& c) { c.superblockSector = 1; }, "Superblock"},
        {"bitmap list before a bitmap", [](DriveRecord&, SectorClass& c) { c.bitmapListSector = c.freeSpaceBitmap = 1; },
         "Free Space Bitmap List"},
        {"root dnode",
         [](DriveRecord& d, SectorClass& c) {
             // A dnode spans four sectors, so 1002 lies inside the root dnode at 1000 to 1003.
             // Testing only for equality with rootDnode would miss it.
             d.rootDnode = 1000;
             c.sector = 1002;
             c.dnodeSector = c.dnodeTop = 1;
         },
         "Root Directory   initial segment"},
        {"top dnode of another directory",
         [](DriveRecord& d, SectorClass& c) {
             // Same flags as the root row; only sector 2000, outside 1000 to 1003, changes the
             // text.
             d.rootDnode = 1000;
             c.sector = 2000;
             c.dnodeSector = c.dnodeTop = 1;
         },
         "HPFS Directory   initial segment"},
        {"used band block without a signature", [](DriveRecord&, SectorClass& c) { c.dirBandBlockUsed = c.inDirBand = 1; },
         "HPFS Directory"},
        {"free band block", [](DriveRecord&, SectorClass& c) { c.inDirBand = 1; }, "Directory Area"},
        {"file fnode in use", [](DriveRecord&, SectorClass& c) { c.fileFnode = c.inUse = 1; }, "File Fnode"},
        {"deleted file fnode", [](DriveRecord&, SectorClass& c) { c.fileFnode = 1; }, "File Fnode   not in use"},
        {"root fnode",
         [](DriveRecord& d, SectorClass& c) {
             // The root text depends on sector equalling rootFnode. inUse is set because a
             // directory fnode without it gets the "not in use" ending.
             d.rootFnode = 16380;
             c.sector = 16380;
             c.directoryFnode = c.inUse = 1;
         },
         "Root Directory Fnode"},
        {"deleted directory fnode", [](DriveRecord&, SectorClass& c) { c.directoryFnode = 1; },
         "Directory Fnode   not in use"},
        {"allocation sector", [](DriveRecord&, SectorClass& c) { c.allocSector = c.inUse = 1; }, "Allocation Sector"},
        {"icon", [](DriveRecord&, SectorClass& c) { c.iconEA = 1; }, ".ICON extended attribute   not in use"},
        {"spare dnode is system area", [](DriveRecord&, SectorClass& c) { c.spareDnode = c.inUse = 1; }, "System Area"},
        {"second FAT", [](DriveRecord&, SectorClass& c) { c.fatCopy = 2; }, "Second FAT"},
        {"FAT root directory", [](DriveRecord&, SectorClass& c) { c.fatRootDir = 1; }, "Root Directory"},
    };
    for (const Case& k : cases) {
        DriveRecord d{};
        SectorClass c{};
        k.set(d, c);
        // EXPECT lets the remaining rows run after a mismatch, and the row's name tells which one
        // failed.
        EXPECT_EQ(info::DescribeSector(d, c), k.description) << k.name;
    }
}

TEST(ClassFlagNames, EveryFlagSetInItsOrder) {
    SectorClass c{};
    EXPECT_EQ(info::ClassFlagNames(c), "none");
    // All three names must appear, whereas DescribeSector settles on a single description.
    c.inUse = c.dnodeSector = c.dnodeTop = 1;
    EXPECT_EQ(info::ClassFlagNames(c), "in use, dnode, top dnode");
    // Without this reset the three flags above would show up in the next expected list.
    c = SectorClass{};
    // fatCopy holds a number, not just yes or no: 2 selects the "second copy" wording.
    c.fatCopy = 2;
    c.classInfoEA = 1;
    EXPECT_EQ(info::ClassFlagNames(c), "FAT (second copy), .CLASSINFO");
    // The reserved flag bytes behind the named ones are never named.
    c = SectorClass{};
    c.flagsReserved[0] = 1;
    EXPECT_EQ(info::ClassFlagNames(c), "none");
}

}  // namespace
