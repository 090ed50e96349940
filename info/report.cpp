// hpfs-info's report and sector description.
#include "info/report.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "display/check_report.h"
#include "display/dumps.h"
#include "display/obr_display.h"
#include "display/super_display.h"
#include "drive/check_findings.h"
#include "drive/drive_facts.h"
#include "ondisk/layout.h"
#include "platform/vio.h"

namespace info {

namespace {

// Prints what a drive record holds as labelled text, and puts a sector's classification into
// words. The report runs section by section: the bits of the check result decide whether the
// record's copy of a structure is shown or a line says why it is unknown, so record and check
// result must belong together. For a single sector, one function picks the first description that
// fits, another lists the flags that are set, and the sector printer puts both above a dump of the
// bytes. Text goes out through vio::Print, while the dump also positions the cursor itself.
constexpr uint32_t kPlain = 0x07;
constexpr uint32_t kBadListWords = sizeof(DriveRecord::badList) / 4;      // word 0 is the link
// The cache holds two equal halves, replaced sectors and then their replacements, so it has room
// for half this many pairs.
constexpr uint32_t kHotFixWords = sizeof(DriveRecord::hotFixCache) / 4;

void Heading(const char* text) { vio::Print("%s\n", text); }
// The value starts 33 characters in; a label longer than 30 pushes it to the right and is not cut.
void Line(const char* label, const std::string& value) { vio::Print("   %-30s%s\n", label, value.c_str()); }
std::string Hex2(uint8_t v) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", v);
    return text;
}

// Tries the sources in order: no partition table, then the GPT, then the four entries of the
// partition sector. When GetDriveFacts fails, the partition sector is still tried.
void PartitionEntry(const DriveRecord& d) {
    Heading("Partition entry");
    if (!d.partitioned) {
        vio::Print("   The volume has no partition table\n");
        return;
    }
    // A partition of a GPT disk has its entry in the GPT; sector 0 holds
    // only the protective entry, which is not the volume's.
    // (GetDriveFacts only reads the record.)
    ruddock::DriveFacts facts;
    if (ruddock::GetDriveFacts(const_cast<DriveRecord*>(&d), &facts) && facts.gpt) {
        Line("GPT partition", std::to_string(facts.partition));
        Line("type", facts.partitionTypeName);
        Line("first sector", std::to_string(facts.volumeStart));
        Line("sectors", std::to_string(facts.entrySectors));
        return;
    }
    const hpfs::PartitionSector& ps = d.mbr;
    if (ps.Signature != hpfs::kBootSignature) {
        vio::Print("   The partition sector (sector %d) carries no 55AA signature\n", d.partTableSector);
        return;
    }
    // The volume's entry starts where the volume does: at its hidden sectors.
    const uint32_t hidden = d.deviceBPB.Bpb.HiddenSectors;
    for (int i = 0; i < 4; ++i) {
        const hpfs::PartitionEntry& e = ps.Entries[i];
        // An empty entry is passed over by its type, since its first sector of 0 would otherwise
        // match a volume with no hidden sectors.
        if (e.SystemType == 0 || uint32_t(e.FirstSector) != hidden) continue;
        char where[32], start[48], end[48];
        std::snprintf(where, sizeof where, "%d, entry %d", d.partTableSector, i + 1);
        // The second CHS byte is shared: its low six bits are the sector, its top two are bits 8
        // and 9 of the cylinder. Bytes FE FF FF give head 254, sector 63 and cylinder 0x300 | 0xFF
        // = 1023.
        std::snprintf(start, sizeof start, "%u, %u, %u", e.StartCHS[0], e.StartCHS[1] & 0x3Fu,
                      ((e.StartCHS[1] & 0xC0u) << 2) | e.StartCHS[2]);
        std::snprintf(end, sizeof end, "%u, %u, %u", e.EndCHS[0], e.EndCHS[1] & 0x3Fu,
                      ((e.EndCHS[1] & 0xC0u) << 2) | e.EndCHS[2]);
        Line("partition sector", where);
        Line("boot indicator", Hex2(e.BootIndicator));
        Line("system type", Hex2(e.SystemType));
        Line("start head, sector, cylinder", start);
        Line("end head, sector, cylinder", end);
        Line("first sector", std::to_string(uint32_t(e.FirstSector)));
        Line("sectors", std::to_string(uint32_t(e.SectorCount)));
        return;
    }
    vio::Print("   No entry of the partition sector (sector %d) starts at the volume's sector %u\n",
               d.partTableSector, hidden);
}

// The tests follow the dependency: the count comes from the superblock, so that must be good
// before the list or its length means anything.
void BadSectors(const DriveRecord& d, uint32_t check) {
    Heading("Bad sectors");
    if (check & (kCheckSuperRead | kCheckSuperSignature)) {
        vio::Print("   unknown: no superblock\n");
        return;
    }
    if (check & kCheckBadListRead) {
        vio::Print("   unknown: the bad sector list could not be read\n");
        return;
    }
    if (check & kCheckTooManyBadSectors) {
        vio::Print("   unknown: the superblock lists %u, more than a list holds\n", uint32_t(d.superblock.BadSectors));
        return;
    }
    uint32_t count = d.superblock.BadSectors;
    // Entries run from index 1 to count, so the highest allowed count is the last index of the
    // array.
    if (count > kBadListWords - 1) count = kBadListWords - 1;  // what the record holds
    if (count == 0) vio::Print("   none\n");
    for (uint32_t i = 1; i <= count; ++i) vio::Print("   %u\n", d.badList[i]);
    // Says how many were left out, so that a shortened list is not taken for the whole one.
    if (count < uint32_t(d.superblock.BadSectors))
        vio::Print("   ... %u more listed than read\n", uint32_t(d.superblock.BadSectors) - count);
}

void HotFixes(const DriveRecord& d, uint32_t check) {
    Heading("Hot fixes");
    if (check & (kCheckSpareRead | kCheckSpareSignature)) {
        vio::Print("   unknown: no spareblock\n");
        return;
    }
    if (check & kCheckHotFixReadFailed) {
        vio::Print("   unknown: the hot-fix list could not be read\n");
        return;
    }
    // The size of the list is used, not the number of fixes in use, because the replacements start
    // right behind all the slots. With 100 slots, slot 3 pairs word 3 with word 103.
    uint32_t n = d.spareblock.MaxHotFixes;
    if (n > hpfs::kMaxHotFixes) n = hpfs::kMaxHotFixes;
    // The highest index read below is 2n - 1, so two halves of n words must fit the cache.
    if (2 * n > kHotFixWords) n = kHotFixWords / 2;
    bool any = false;
    for (uint32_t k = 0; k < n; ++k) {
        // A zero marks an empty slot; the loop goes on, as used slots may follow it.
        if (d.hotFixCache[k] == 0) continue;
        vio::Print("   sector %u replaced by sector %u\n", d.hotFixCache[k], d.hotFixCache[n + k]);
        any = true;
    }
    if (!any) vio::Print("   none\n");
}

}  // namespace

void PrintReport(const DriveRecord& drive, uint32_t checkResult) {
    Heading("Boot record");
    DisplayOBR(&drive.obr, kDisplayAtCursor, 0, kPlain);
    vio::Print("\n");
    if (checkResult & (kCheckSuperRead | kCheckSuperSignature))
        vio::Print("   The superblock (sector 16) could not be read or is no superblock\n");
    else
        DisplaySuper(&drive.superblock, kDisplayAtCursor, 0, kPlain);
    vio::Print("\n");
    if (checkResult & (kCheckSpareRead | kCheckSpareSignature))
        vio::Print("   The spareblock (sector 17) could not be read or is no spareblock\n");
    else
        DisplaySpare(&drive.spareblock, kDisplayAtCursor, 0, kPlain);
    vio::Print("\n");
    Heading("Check");
    if (checkResult == 0) {
        vio::Print("   The check found nothing wrong\n");
    } else {
        DisplayCheckHPFSError(checkResult);
    }
    vio::Print("\n");
    PartitionEntry(drive);
    vio::Print("\n");
    BadSectors(drive, checkResult);
    vio::Print("\n");
    HotFixes(drive, checkResult);
}

// Several flags can be set at once and the first test that matches wins, so the order of the tests
// is part of the result. A used directory block, for instance, must be tested before the directory
// band that contains it.
std::string DescribeSector(const DriveRecord& d, const SectorClass& c) {
    auto notInUse = [&](std::string text) { return c.inUse ? text : text + "   not in use"; };
    char remapped[48];
    std::snprintf(remapped, sizeof remapped, "remapped to sector %u", c.remapSector);
    if (c.badSector) return "Bad sector";
    if (c.hotFixed) return remapped;
    if (c.partTable) return "Partition Table";
    if (c.hiddenSector) return "Hidden Sector";
    if (c.bootRecord) return "OS/2 Boot Record";
    if (c.bootblock) return "Bootblock";
    if (c.superblockSector) return "Superblock";
    if (c.spareblockSector) return "Spareblock";
    if (c.bitmapListSector) return "Free Space Bitmap List";
    if (c.badSectorMap) return "Bad Sector Map";
    if (c.dnodeSector || c.dirBandBlockUsed) {
        // A dnode fills four sectors, so the sector is rounded down to its block: 1026 / 4 * 4 =
        // 1024. The test for a nonzero root dnode keeps sectors 0 to 3 from matching a root that
        // is not known.
        if (uint32_t(c.sector) / 4 * 4 == d.rootDnode && d.rootDnode) return "Root Directory   initial segment";
        return c.dnodeTop ? "HPFS Directory   initial segment" : "HPFS Directory";
    }
    if (c.inDirBand) return "Directory Area";
    if (c.dirBandBitmap) return "Directory Area Bitmap";
    if (c.hotFixMap) return "Hot-Fix Map";
    if (c.hotFixArea) return "Hot-Fix Area";
    if (c.freeSpaceBitmap) return "Free Space Bitmap";
    if (c.fileFnode) return notInUse("File Fnode");
    if (c.directoryFnode)
        return notInUse(uint32_t(c.sector) == d.rootFnode && d.rootFnode ? "Root Directory Fnode" : "Directory Fnode");
    if (c.allocSector) return notInUse("Allocation Sector");
    if (c.classInfoEA) return notInUse(".CLASSINFO extended attribute");
    if (c.iconEA) return notInUse(".ICON extended attribute");
    if (c.codePageInfo || c.codePageData || c.spareDnode || c.userIdTable || c.reservedArea) return "System Area";
    if (c.fatCopy == 1) return "First FAT";
    if (c.fatCopy == 2) return "Second FAT";
    if (c.fatRootDir) return "Root Directory";
    // On a FAT volume this applies whatever the in-use flag says, so "Free Sector" is never
    // returned there.
    if (c.inUse || d.isFAT) return "Data Sector";
    return "Free Sector";
}

std::string ClassFlagNames(const SectorClass& c) {
    // Names are matched to flags by position, so this order must follow the flags as ClassFlags
    // lays them out. A missing name would leave a null pointer at the end of the table.
    static const char* const kNames[kClassNamedFlags] = {
        "in use", "bad sector", "hot-fixed", "hidden sector", "partition table", "boot record",
        "bootblock", "superblock", "spareblock", "hot-fix map", "hot-fix area", "dnode",
        "first entry is ..", "top dnode", "in the directory band", "directory band block used",
        "directory band bitmap", "bad sector map", "bitmap list", "free-space bitmap", "file fnode",
        "directory fnode", "code page information", "code page data", "allocation sector", "spare dnode",
        "user ID table", "reserved area", "FAT", "FAT root directory", ".ICON", ".CLASSINFO",
    };
    const uint8_t* flags = ClassFlags(&c);
    std::string names;
    for (size_t i = 0; i < kClassNamedFlags; ++i) {
        if (!flags[i]) continue;
        if (!names.empty()) names += ", ";
        names += kNames[i];
        // The FAT flag holds a copy number, not just yes or no. It is recognised by its address,
        // which works because the flags are read in place within c.
        if (&flags[i] == &c.fatCopy) names += c.fatCopy == 2 ? " (second copy)" : " (first copy)";
    }
    return names.empty() ? "none" : names;
}

// Reads 512 bytes from data, in two halves of 256.
void PrintSector(const DriveRecord& drive, const SectorClass& c, const uint8_t* data) {
    vio::Print("   Sector %-14d  %s\n", c.sector, DescribeSector(drive, c).c_str());
    vio::Print("   Flags: %s\n", ClassFlagNames(c).c_str());
    vio::Print("\n");
    // Two blocks of sixteen lines: each fits the 25 rows of the screen, so
    // the offsets, the hexadecimal and the text of a line share one row
    // however the screen scrolled while the block was drawn.
    constexpr uint16_t kHexColumn = 5, kTextColumn = 54;
    const uint8_t attr = kPlain;
    for (uint32_t half = 0; half < 2; ++half) {
        const uint8_t* bytes = data + half * 256;
        uint16_t row = 0, col = 0;
        VioGetCurPos(&row, &col, 0);
        VioSetCurPos(row, kHexColumn, 0);
        DisplayDataHex(bytes, 16, attr);
        // Drawing the hexadecimal may have scrolled the screen, so the row read before it can be
        // stale. The row read here is taken as the block's first for both the text and the
        // offsets.
        VioGetCurPos(&row, &col, 0);
        VioSetCurPos(row, kTextColumn, 0);
        DisplayDataText(bytes, 16, attr);
        for (uint16_t i = 0; i < 16; ++i) {
            char offset[8];
            // Offsets count from the start of the sector: the last line of the second half is 256
            // + 15 * 16 = 496, shown as 1F0.
            std::snprintf(offset, sizeof offset, "%03X", unsigned(half * 256 + i * 16));
            VioWrtCharStrAtt(offset, 3, uint16_t(row + i), 0, &attr, 0);
        }
        // Moves to the block's last row before the newline, so that the next output starts below
        // the dump.
        VioSetCurPos(uint16_t(row + 15), 0, 0);
        VioWrtTTY("\n", 1, 0);
    }
}

}  // namespace info
