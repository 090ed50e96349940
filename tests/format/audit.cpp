/*
 * Gathers the places of a volume's system structures into a report, tests them against each other
 * and prints the result as text. Audit runs the two checks, then fills one list of sector ranges
 * from the superblock, the spareblock and the sectors they point to. The later passes share that
 * list: it is sorted, neighbours are compared, and then each range and each bad sector is held
 * against the used-sector lookup. What fails becomes a line in the report's problems and the audit
 * goes on, so one run can tell of several. Describe reads only the finished report, not the drive.
 */
#include "audit.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "assemble/corvane.h"
#include "drive/ruddock.h"
#include "drive/transfers.h"
#include "hpfs/bitmaps.h"
#include "ondisk/layout.h"

namespace audit {

Report Audit(DriveRecord* d) {
    Report r;
    r.checkResult = CheckHPFS(d);
    r.bootCheck = CheckBootRecord(d);
    const auto& sb = d->superblock;
    const auto& sp = d->spareblock;
    r.totalSectors = sb.TotalSectors;
    r.serial = d->obr.SerialNumber;
    // strnlen stops at the field's size, so a label that fills the whole field without a closing
    // zero is still read correctly.
    r.label.assign(d->obr.VolumeLabel, strnlen(d->obr.VolumeLabel, sizeof d->obr.VolumeLabel));
    while (!r.label.empty() && r.label.back() == ' ') r.label.pop_back();  // blank padding
    auto add = [&](const std::string& name, uint32_t first, uint32_t count) {
        r.structures.push_back({name, first, count});
    };
    add("boot area", 0, 16);
    add("superblock", 16, 1);
    add("spareblock", 17, 1);
    add("reserved", 18, 2);
    add("bitmap list", sb.BitmapList, d->bitmapListSectors);
    uint32_t bands = hpfs::BandCount(sb.TotalSectors);
    // A list sector holds 128 four-byte sector numbers, so a list of 2 sectors ends the loop at
    // band 256 even if the volume's size asks for more.
    for (uint32_t b = 0; b < bands && d->bitmapList && b < d->bitmapListSectors * 128; ++b)
        add("bitmap of band " + std::to_string(b), d->bitmapList[b], 4);
    uint32_t bad = sb.BadSectors;
    add("bad sector list", sb.BadList, hpfs::BadListSectorsFor(bad));
    // Entries start at index 1. The limit of 2048 holds the index down when the count on disk is
    // larger than that.
    for (uint32_t i = 1; i <= bad && i < 2048; ++i) r.badSectors.push_back(d->badList[i]);
    for (uint32_t i = bad + 1; i < 2048; ++i)
        if (d->badList[i]) {
            r.problems.push_back("bad sector list holds entries behind its count");
            break;
        }
    add("hot-fix list", sp.HotFixList, 4);
    uint32_t n = std::min<uint32_t>(sp.MaxHotFixes, 100);
    // The spare sectors' numbers are the second group of n entries: with n = 100 they are entries
    // 100 to 199.
    for (uint32_t i = 0; i < n; ++i) add("hot-fix spare", d->hotFixCache[n + i], 1);
    add("code page directory", sp.CodePageDir, 1);
    hpfs::CodePageDir dir{};
    if (ruddock::ReadSectors(d, sp.CodePageDir, &dir, 1) == 0 && dir.Signature == hpfs::kCodePageDirSig && dir.CodePages)
        add("code page data", dir.Entries[0].DataSector, 1);
    else
        r.problems.push_back("code page directory unreadable");
    add("directory band", sb.DirBandStart, sb.DirBandSectors);
    for (uint32_t i = 0; i < std::min<uint32_t>(sp.MaxSpareDnodes, 101); ++i)
        add("spare dnode", sp.SpareDnodes[i], 4);
    add("directory band bitmap", sb.DirBitMap, 4);
    add("user ID table", sb.UserIdTable, 8);
    add("root fnode", sb.RootFnode, 1);
    hpfs::Fnode root{};
    if (ruddock::ReadSectors(d, sb.RootFnode, &root, 1) == 0 && root.Signature == hpfs::kFnodeSig)
        add("root dnode", root.Runs.Leaves[0].PhysicalSector, 4);
    else
        r.problems.push_back("root fnode unreadable");

    // What the kernel driver does not look at: the user ID table is all
    // zero and the code page sectors hold the built-in code page 437.
    uint8_t ids[8 * 512];
    int32_t at = int32_t(sb.UserIdTable.get());
    // The order of the two tests matters: ids is uninitialised until the read succeeds, and a
    // failed read ends the condition before the bytes are looked at.
    if (SectorIO(d, &at, ids, 8, kSectorRead) != 0 ||
        std::any_of(std::begin(ids), std::end(ids), [](uint8_t b) { return b != 0; }))
        r.problems.push_back("user ID table not zero");
    if (GetAccess0(d) != 0 || d->codePageIndex != 0) r.problems.push_back("code page 437 not found");
    if (sp.CodePages != 2) r.problems.push_back("spareblock does not count two code pages");

    std::sort(r.structures.begin(), r.structures.end(),
              [](const Structure& a, const Structure& b) { return a.first < b.first; });
    // Comparing neighbours is enough to notice an overlap: a range that reaches a later one also
    // reaches the start of the one directly behind it. Touching is allowed, as 0+16 is not greater
    // than 16.
    for (size_t i = 0; i + 1 < r.structures.size(); ++i) {
        const auto& a = r.structures[i];
        const auto& b = r.structures[i + 1];
        if (uint64_t(a.first) + a.count > b.first)
            r.problems.push_back(a.name + " at " + std::to_string(a.first) + " overlaps " + b.name + " at " +
                                 std::to_string(b.first));
    }
    for (const auto& s : r.structures) {
        // The sum is taken in 64 bits because a damaged first sector near 0xFFFFFFFF would wrap to
        // a small number and pass. Such a range is skipped, so the bitmap lookup below sees only
        // sectors of the volume.
        if (uint64_t(s.first) + s.count > sb.TotalSectors) {
            r.problems.push_back(s.name + " lies past the end of the volume");
            continue;
        }
        for (uint32_t k = 0; k < s.count; ++k) {
            if (!(IsItUsed(d, int32_t(s.first + k)) & kUsedSector)) {
                r.problems.push_back(s.name + " sector " + std::to_string(s.first + k) + " is not claimed");
                break;
            }
        }
    }
    // The kernel's driver cannot allocate the last sector of the last band
    // (it looks for the bitmap of the band behind it): on a volume that ends
    // at a band's end it must be claimed, by the last bitmap or as a
    // reserved tail.
    const uint32_t total = sb.TotalSectors;
    // The test for zero comes first because 0 is a multiple of any band size, and total - 1 would
    // then wrap.
    if (total && total % hpfs::kBandSectors == 0 && !(IsItUsed(d, int32_t(total - 1)) & kUsedSector))
        r.problems.push_back("the volume's last sector is free");
    for (uint32_t b : r.badSectors) {
        if (b >= sb.TotalSectors) {
            r.problems.push_back("bad sector " + std::to_string(b) + " lies past the end of the volume");
            continue;
        }
        if (!(IsItUsed(d, int32_t(b)) & kUsedSector))
            r.problems.push_back("bad sector " + std::to_string(b) + " is not claimed");
        // The boot area, superblock, spareblock and the bitmap list have
        // fixed places: a bad group over them is recorded, not avoided.
        if (b < sb.BitmapList + d->bitmapListSectors) continue;
        for (const auto& s : r.structures) {
            if (b >= s.first && b < s.first + s.count && s.name != "directory band") {
                r.problems.push_back("bad sector " + std::to_string(b) + " inside " + s.name);
                break;
            }
        }
    }
    return r;
}

std::string Describe(const Report& r) {
    std::ostringstream o;
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X", r.checkResult);
    o << "check=" << hex << "\n";
    o << "bootcheck=" << r.bootCheck << "\n";
    o << "total=" << r.totalSectors << "\n";
    std::snprintf(hex, sizeof hex, "%08X", r.serial);
    o << "serial=" << hex << "\n";
    o << "label=" << r.label << "\n";
    o << "bad=";
    for (size_t i = 0; i < r.badSectors.size(); ++i) o << (i ? "," : "") << r.badSectors[i];
    o << "\n";
    for (const auto& s : r.structures) {
        // Only the bitmaps of bands 0 to 7 are printed from these numerous entries. The prefix is
        // 15 characters long, so "bitmap of band 12" yields 12 and is left out; the other two
        // names leave before stoul could see text without a number.
        if (s.name == "hot-fix spare" || s.name == "spare dnode" || s.name.rfind("bitmap of band ", 0) == 0) {
            if (s.name.rfind("bitmap of band ", 0) != 0 || std::stoul(s.name.substr(15)) > 7) continue;
        }
        std::string key = s.name;
        for (char& c : key) c = c == ' ' ? '_' : c;
        o << key << "=" << s.first << "+" << s.count << "\n";
    }
    for (const auto& p : r.problems) o << "problem=" << p << "\n";
    o << "sound=" << (r.Sound() ? "yes" : "no") << "\n";
    return o.str();
}

}  // namespace audit
