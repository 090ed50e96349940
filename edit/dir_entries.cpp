/*
 * Walks the entries of a 2048-byte directory block and finds the name of the directory it belongs
 * to, both from bytes that may be damaged. DnodeEntries works on a buffer the caller has filled;
 * DirectoryName starts from such a buffer and reads further sectors from the drive as it climbs
 * the parent pointers. Neither keeps state between calls, and bad data shortens the list or gives
 * "?" instead of an error.
 */
#include "edit/dir_entries.h"

#include <cstring>

#include "hpfs/sectorio.h"
#include "ondisk/layout.h"

namespace edit {

namespace {

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Deep enough for any real tree; a loop ends here too.
constexpr int kMaxParentSteps = 32;

bool ReadOne(DriveRecord* drive, uint32_t sector, uint8_t* out) {
    if (sector > uint32_t(INT32_MAX)) return false;
    SectorClass sc{};
    sc.sector = int32_t(sector);
    return ReadSector(drive, &sc, out) == 0 && sc.sectorValid;
}

}  // namespace

std::vector<EntrySpot> DnodeEntries(const uint8_t* dnode) {
    std::vector<EntrySpot> spots;
    constexpr uint32_t kSize = hpfs::kBlockBytes;
    uint32_t firstFree = Le32(dnode + 4);
    // A first-free offset outside the range from the header to 2048 is ignored, and the whole
    // block is walked.
    uint32_t limit = firstFree >= hpfs::kDnodeHeader && firstFree <= kSize ? firstFree : kSize;
    uint32_t at = hpfs::kDnodeHeader;
    while (at + hpfs::kDirEntryFixed <= limit) {
        uint16_t length = Le16(dnode + at);
        uint8_t flags = dnode[at + 2];
        if (flags & hpfs::kEntryEnd) break;
        EntrySpot s;
        s.offset = at;
        s.available = kSize - at;
        spots.push_back(s);
        // Tested after the push, so an entry with a bad length is still listed, as the last one:
        // with length 30 it can be shown but not stepped over.
        if (length < 32 || (length & 3) || at + length > limit) break;
        at += length;
    }
    return spots;
}

std::string DirectoryName(DriveRecord* drive, const uint8_t* dnode) {
    uint32_t flags = Le32(dnode + 8);
    uint32_t parent = Le32(dnode + 12);
    uint8_t buf[512];
    for (int step = 0; step < kMaxParentSteps; ++step) {
        if (parent == drive->rootFnode && (flags & hpfs::kDnodeTop)) return "\\";
        if (!ReadOne(drive, parent, buf)) return "?";
        uint32_t sig = Le32(buf);
        if (sig == hpfs::kFnodeSig) {
            if (parent == drive->rootFnode) return "\\";
            uint8_t len = buf[12];
            size_t n = len < 15 ? len : 15;
            std::string name(reinterpret_cast<const char*>(buf + 13), n);
            if (auto z = name.find('\0'); z != std::string::npos) name.resize(z);
            return name;
        }
        if (sig != hpfs::kDnodeSig) return "?";
        flags = Le32(buf + 8);
        parent = Le32(buf + 12);
    }
    return "?";
}

}  // namespace edit
