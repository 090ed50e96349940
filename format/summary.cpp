/*
 * Builds a readable report of a volume's layout from the superblock, spareblock, boot record and
 * bad sector list held in the drive record, without reading the volume. Each fact becomes one
 * aligned line appended to a single string, and a dry run differs only in its heading.
 */
#include "format/summary.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ondisk/layout.h"

namespace format {

namespace {

// Pads the name to 24 columns so that values line up. Only the name passes through the small
// buffer, so a long value, such as the bad sector list, isn't cut.
std::string Line(const char* name, const std::string& value) {
    char head[32];
    std::snprintf(head, sizeof head, "  %-24s", name);
    return head + value + "\n";
}

// The end is inclusive: first 20 and count 4 give "20-23 (4 sectors)". A count of 0 or 1 gives the
// first sector alone.
std::string Run(uint32_t first, uint32_t count) {
    char text[64];
    if (count <= 1) std::snprintf(text, sizeof text, "%u", first);
    else std::snprintf(text, sizeof text, "%u-%u (%u sectors)", first, first + count - 1, count);
    return text;
}

}  // namespace

std::string DescribeVolume(const DriveRecord& d, bool dryRun) {
    const hpfs::Superblock& sb = d.superblock;
    const hpfs::Spareblock& sp = d.spareblock;
    const uint32_t total = sb.TotalSectors;
    std::string out = dryRun ? "Would make an HPFS volume (dry run: nothing was written)\n" : "Made an HPFS volume\n";

    char text[96];
    // 2048 sectors of 512 bytes make one MiB, so 204800 sectors show as 100.0 MiB.
    std::snprintf(text, sizeof text, "%u of 512 bytes (%.1f MiB), %u band%s", total, total / 2048.0,
                  hpfs::BandCount(total), hpfs::BandCount(total) == 1 ? "" : "s");
    out += Line("sectors", text);

    // strnlen stops at the field's size, as a label filling it has no terminator. Trailing spaces
    // are then dropped, and an all-blank label shows as "(none)".
    std::string label(d.obr.VolumeLabel, strnlen(d.obr.VolumeLabel, sizeof d.obr.VolumeLabel));
    while (!label.empty() && label.back() == ' ') label.pop_back();
    out += Line("label", label.empty() ? "(none)" : label);

    const uint32_t serial = d.obr.SerialNumber;
    std::snprintf(text, sizeof text, "%04X-%04X", serial >> 16, serial & 0xFFFF);
    out += Line("serial number", text);

    // Entries are read from index 1, so the highest usable index is the array size less one. The
    // clamp keeps the loop inside the array.
    const uint32_t bad = std::min<uint32_t>(sb.BadSectors, sizeof d.badList / sizeof d.badList[0] - 1);
    std::string list = std::to_string(bad);
    for (uint32_t i = 1; i <= bad && i <= 32; ++i) list += (i == 1 ? ": " : " ") + std::to_string(d.badList[i]);
    if (bad > 32) list += " ...";
    out += Line("bad sectors", list);

    // Slot 0 counts too, so 511 bad sectors fit one block of 512 entries and 512 need a second.
    const uint32_t listSectors = hpfs::kBlockSectors * (bad / 512 + 1);
    out += Line("boot record", "0, boot loader 1-15");
    out += Line("superblock, spareblock", std::to_string(hpfs::kSuperblockSector) + ", " +
                                              std::to_string(hpfs::kSpareblockSector));
    out += Line("bitmap list", std::to_string(uint32_t(sb.BitmapList)));
    out += Line("bad sector list", Run(sb.BadList, listSectors));
    const uint32_t fixes = std::min<uint32_t>(sp.MaxHotFixes, hpfs::kMaxHotFixes);
    out += Line("hot-fix list", Run(sp.HotFixList, hpfs::kBlockSectors) + ", " + std::to_string(fixes) +
                                    " spare sectors");
    out += Line("directory band", Run(sb.DirBandStart, sb.DirBandSectors));
    out += Line("directory band bitmap", Run(sb.DirBitMap, hpfs::kBlockSectors));
    out += Line("root dnode", Run(d.rootDnode, hpfs::kBlockSectors));
    out += Line("root fnode", Run(sb.RootFnode, 1));
    out += Line("user ID table", Run(sb.UserIdTable, hpfs::kUserIdTableSectors));
    out += Line("code page directory", Run(sp.CodePageDir, 1));
    return out;
}

}  // namespace format
