#include "format/signatures.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "drive/ruddock.h"
#include "drive/trace.h"

#ifdef HPFS_HAVE_BLKID
#include <blkid/blkid.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace format {

#ifdef HPFS_HAVE_BLKID
namespace {

constexpr uint64_t kMiB = 1u << 20;
// Copied in pieces of one host transfer, so that the zero test reads data
// that is still in the processor's cache.
constexpr uint32_t kCopySectors = 256;

struct Region {
    uint64_t first, count;  // sectors
};

// Copies sectors [first, first + count) of the volume into the image; a
// run that cannot be read stays zero there.
void CopyRegion(DriveRecord* drive, int fd, Region r, std::vector<uint8_t>& buffer) {
    for (uint64_t s = r.first; s < r.first + r.count; s += kCopySectors) {
        uint32_t n = uint32_t(std::min<uint64_t>(kCopySectors, r.first + r.count - s));
        int32_t at = int32_t(s);
        if (SectorIO(drive, &at, buffer.data(), n, kSectorRead) != 0) continue;
        // Zeros need no copy: the image is sparse and reads them anyway.
        // They are all zero when the first is and each byte equals the next
        // (one vectorised comparison rather than a byte loop).
        const uint8_t* data = buffer.data();
        size_t bytes = size_t(n) * 512;
        if (data[0] == 0 && std::memcmp(data, data + 1, bytes - 1) == 0) continue;
        if (pwrite(fd, buffer.data(), size_t(n) * 512, off_t(s * 512)) < 0) return;
    }
}

// Zeroes bytes [offset, offset + length) of the volume, sector by sector.
bool EraseOnVolume(DriveRecord* drive, uint64_t offset, uint64_t length, uint64_t sectors) {
    uint8_t sector[512];
    for (uint64_t s = offset / 512; s * 512 < offset + length; ++s) {
        if (s >= sectors) return false;
        int32_t at = int32_t(s);
        if (SectorIO(drive, &at, sector, 1, kSectorRead) != 0) return false;
        uint64_t from = std::max(offset, s * 512), to = std::min(offset + length, (s + 1) * 512);
        std::memset(sector + (from - s * 512), 0, size_t(to - from));
        at = int32_t(s);
        if (SectorIO(drive, &at, sector, 1, kSectorWrite) != 0) return false;
    }
    return true;
}

std::string Value(blkid_probe pr, const char* name) {
    const char* v = nullptr;
    size_t len = 0;
    if (blkid_probe_lookup_value(pr, name, &v, &len) != 0 || !v) return {};
    return std::string(v, strnlen(v, len));
}

}  // namespace

uint32_t EraseForeignSignatures(DriveRecord* drive) {
    const uint64_t sectors = hpfs::VolumeSectors(drive->deviceBPB);
    if (sectors == 0) return 0;
    int fd = memfd_create("volume-probe", MFD_CLOEXEC);
    if (fd < 0) return 0;
    uint32_t erased = 0;
    if (ftruncate(fd, off_t(sectors * 512)) == 0) {
        std::vector<uint8_t> buffer(size_t(kCopySectors) * 512);
        const uint64_t edge = 2 * kMiB / 512;
        const Region regions[] = {
            {0, std::min(sectors, edge)},
            {64 * kMiB / 512, kMiB / 512},
            {256 * 1024 * kMiB / 512, kMiB / 512},
            {sectors > edge ? sectors - edge : 0, std::min(sectors, edge)},
        };
        for (Region r : regions) {
            if (r.first >= sectors) continue;
            r.count = std::min(r.count, sectors - r.first);
            CopyRegion(drive, fd, r, buffer);
        }
        blkid_probe pr = blkid_new_probe();
        if (pr && blkid_probe_set_device(pr, fd, 0, off_t(sectors * 512)) == 0) {
            blkid_probe_enable_superblocks(pr, 1);
            blkid_probe_set_superblocks_flags(pr, BLKID_SUBLKS_MAGIC | BLKID_SUBLKS_TYPE);
            blkid_probe_enable_partitions(pr, 1);
            blkid_probe_set_partitions_flags(pr, BLKID_PARTS_MAGIC);
            // Bounded: each pass erases one signature or moves past one.
            for (int pass = 0; pass < 64 && blkid_do_probe(pr) == 0; ++pass) {
                std::string type = Value(pr, "TYPE");
                if (type == "hpfs") continue;
                bool table = type.empty();
                std::string off = Value(pr, table ? "PTMAGIC_OFFSET" : "SBMAGIC_OFFSET");
                const char* magic = nullptr;
                size_t len = 0;
                if (off.empty() ||
                    blkid_probe_lookup_value(pr, table ? "PTMAGIC" : "SBMAGIC", &magic, &len) != 0)
                    continue;
                uint64_t offset = std::strtoull(off.c_str(), nullptr, 10);
                TraceLine(drive, kDebugStructures, "erasing %s signature at byte %llu\n",
                          table ? Value(pr, "PTTYPE").c_str() : type.c_str(),
                          static_cast<unsigned long long>(offset));
                if (!EraseOnVolume(drive, offset, len, sectors)) continue;
                ++erased;
                blkid_do_wipe(pr, 0);
            }
        }
        if (pr) blkid_free_probe(pr);
    }
    close(fd);
    return erased;
}

#else

uint32_t EraseForeignSignatures(DriveRecord*) { return 0; }

#endif

}  // namespace format
