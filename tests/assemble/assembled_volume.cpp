/*
 * Builds an HPFS volume in an image file, keeps it open for a test and compares what lies on disk
 * with the layout rules. The constructor creates the image, opens the drive and assembles the
 * volume, in that order, and stops at the first failure. Raw, WriteRaw, Word and DiskFree go to
 * the image file by its path rather than through the open drive, all relative to base_.
 * VerifyLayout gathers the structures as named sector ranges, looks for overlaps and bad sectors
 * among them, then derives from them which bits each bitmap must have.
 */
#include "assembled_volume.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>

#include "drive/ruddock.h"
#include "ondisk/layout.h"

namespace assemble_test {

using namespace hpfs;

namespace {

constexpr char kLetter = 'V';

// The running test's suite and name make the file name, or "volume" outside a test. Parameterized
// names hold a '/', which would otherwise point into a subdirectory: suite
// "Lists/CorvaneBitmapMoves" becomes "Lists_CorvaneBitmapMoves".
std::string ImageName(const std::string& extra) {
    std::string name = "volume";
    if (const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info())
        name = std::string(t->test_suite_name()) + "." + t->name();
    if (!extra.empty()) name += "." + extra;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_') c = '_';
    return name + ".img";
}

}  // namespace

// A failure to create or open goes to setupError_ and leaves result_ as default-constructed; a
// failing assembly step shows only in result_. Tests therefore look at both, setupError first.
AssembledVolume::AssembledVolume(const VolumeShape& shape, const std::string& name)
    : shape_(shape), path_(ImageName(name)), drive_(std::make_unique<DriveRecord>()) {
    volume_fixture::ImageShape image;
    image.path = path_;
    image.volumeSectors = shape.sectors;
    image.partitioned = shape.partitioned;
    setupError_ = volume_fixture::CreateImage(image);
    if (!setupError_.empty()) return;
    // Byte offset of the volume's sector 0 in the image, 0 when the volume fills it alone.
    base_ = shape.partitioned ? uint64_t(image.partitionStart) * kSectorSize : 0;
    if (uint32_t rc = volume_fixture::OpenImage(kLetter, path_, drive_.get(), shape.faults)) {
        setupError_ = "OpenDrive returned " + std::to_string(rc);
        return;
    }
    volume_fixture::AssembleOptions options;
    options.badSectors = shape.bad;
    options.timeStamp = 1700000000;
    result_ = volume_fixture::AssembleVolume(drive_.get(), options, hotFixList_);
}

AssembledVolume::~AssembledVolume() {
    if (drive_) CloseDrive(drive_.get());
    // A failing test leaves its image behind to be looked at.
    if (!::testing::Test::HasFailure()) ::unlink(path_.c_str());
}

// The buffer starts zeroed and errors are dropped, so an image that cannot be opened reads as
// zeros, as does the part past the end of the file.
std::vector<uint8_t> AssembledVolume::Raw(uint32_t sector, uint32_t count) const {
    std::vector<uint8_t> out(size_t(count) * kSectorSize, 0);
    int fd = ::open(path_.c_str(), O_RDONLY);
    if (fd >= 0) {
        ssize_t n = ::pread(fd, out.data(), out.size(), off_t(base_ + uint64_t(sector) * kSectorSize));
        (void)n;
        ::close(fd);
    }
    return out;
}

void AssembledVolume::WriteRaw(uint32_t sector, const void* data, uint32_t count) const {
    int fd = ::open(path_.c_str(), O_WRONLY);
    if (fd < 0) return;
    ssize_t n = ::pwrite(fd, data, size_t(count) * kSectorSize, off_t(base_ + uint64_t(sector) * kSectorSize));
    (void)n;
    ::close(fd);
}

// The offset may run past the first sector: Word(20, 516) reads byte 4 of sector 21. One sector is
// read, so the four bytes must not cross a sector's end.
uint32_t AssembledVolume::Word(uint32_t sector, uint32_t offset) const {
    std::vector<uint8_t> s = Raw(sector + offset / kSectorSize, 1);
    return GetLe32(&s[offset % kSectorSize]);
}

// A set bit means free. Sector 20000 is in band 1, so word 1 of the bitmap list gives the bitmap;
// its bit is 20000 - 16384 = 3616, in the bitmap's first sector, byte 452, bit 0.
bool AssembledVolume::DiskFree(uint32_t sector) const {
    uint32_t listAt = Word(kSuperblockSector, offsetof(Superblock, BitmapList));
    uint32_t band = BandOf(sector);
    uint32_t at = Word(listAt + band / 128, (band % 128) * 4);
    uint32_t bit = sector % kBandSectors;
    std::vector<uint8_t> bits = Raw(at + bit / 4096, 1);
    return bits[(bit % 4096) / 8] & (1u << (bit % 8));
}

uint32_t AssembledVolume::ReopenAndCheck() {
    CloseDrive(drive_.get());
    // The same fault rules apply again. The high bit makes a failed open nonzero, so it cannot
    // pass for a sound volume.
    if (uint32_t rc = volume_fixture::OpenImage(kLetter, path_, drive_.get(), shape_.faults)) return 0x80000000 | rc;
    return CheckHPFS(drive_.get());
}

namespace {

// Sectors first to first + count - 1. The checks below pick out special cases by name, so changing
// a name changes which rules apply.
struct Region {
    std::string name;
    uint64_t first;
    uint64_t count;
};

}  // namespace

std::string VerifyLayout(AssembledVolume& v) {
    std::ostringstream faults;
    int nfaults = 0;
    auto fault = [&](const std::string& text) {
        if (nfaults++ < 12) faults << text << "\n";
    };

    Superblock sb;
    Spareblock sp;
    std::memcpy(&sb, v.Raw(kSuperblockSector, 1).data(), sizeof sb);
    std::memcpy(&sp, v.Raw(kSpareblockSector, 1).data(), sizeof sp);
    if (sb.Signature1 != kSuperSig1 || sp.Signature1 != kSpareSig1) return "no superblock or spareblock on disk\n";
    const uint32_t total = sb.TotalSectors;
    const uint32_t bands = BandCount(total);
    const uint32_t listSectors = BitmapListSectorsFor(total);
    const uint32_t badCount = sb.BadSectors;
    const uint32_t badListSectors = BadListSectorsFor(badCount);

    std::vector<uint8_t> listBytes = v.Raw(sb.BitmapList, listSectors);
    std::vector<uint32_t> bitmapAt(bands);
    for (uint32_t b = 0; b < bands; ++b) bitmapAt[b] = GetLe32(&listBytes[b * 4]);
    for (uint32_t b = bands; b < listSectors * 128; ++b)
        if (GetLe32(&listBytes[b * 4]) != 0) fault("bitmap list entry " + std::to_string(b) + " past the last band");

    std::vector<uint8_t> badBytes = v.Raw(sb.BadList, badListSectors);
    std::vector<uint32_t> bad;
    if (GetLe32(&badBytes[0]) != 0) fault("bad sector list has a forward link");
    for (uint32_t i = 1; i <= badCount; ++i) bad.push_back(GetLe32(&badBytes[i * 4]));
    for (uint32_t i = badCount + 1; i < badListSectors * 128; ++i)
        if (GetLe32(&badBytes[i * 4]) != 0) fault("bad sector list word " + std::to_string(i) + " is not 0");

    std::vector<uint8_t> cpdir = v.Raw(sp.CodePageDir, 1);
    uint32_t dataSector = GetLe32(&cpdir[16 + 8]);

    // The hot-fix list in memory holds the replacement sectors from index MaxHotFixes on; the
    // first is taken as the start of one unbroken run.
    std::vector<Region> regions = {
        {"boot area, superblock, spareblock", 0, 20},
        {"bitmap list", sb.BitmapList, listSectors},
        {"bad sector list", sb.BadList, badListSectors},
        {"hot-fix list", sp.HotFixList, 4},
        {"hot-fix replacements", v.hotFixList()[sp.MaxHotFixes], sp.MaxHotFixes},
        {"code page directory", sp.CodePageDir, 1},
        {"code page data", dataSector, 1},
        {"directory band", sb.DirBandStart, sb.DirBandSectors},
        {"root dnode", v.drive()->rootDnode, 4},
        {"directory band bitmap", sb.DirBitMap, 4},
        {"user ID table", sb.UserIdTable, 8},
        {"root fnode", sb.RootFnode, 1},
    };
    // A volume that ends at a band's end without the last band's bitmap in
    // its last four sectors claims them, so that its last sector is never
    // file data.
    if (bands && total % kBandSectors == 0 && bitmapAt[bands - 1] != total - 4)
        regions.push_back({"reserved tail", total - 4, 4});
    for (uint32_t b = 0; b < bands; ++b) regions.push_back({"bitmap of band " + std::to_string(b), bitmapAt[b], 4});
    for (uint32_t i = 0; i < sp.MaxSpareDnodes; ++i)
        regions.push_back({"spare dnode " + std::to_string(i), sp.SpareDnodes[i], 4});

    std::vector<uint8_t> dirBitmap = v.Raw(sb.DirBitMap, 4);
    // A sector below the band wraps to a huge unsigned k and counts as not free. Start + 10 gives
    // k = 2, bit 2 of byte 0.
    auto dnodeFree = [&](uint64_t s) {
        uint64_t k = (s - sb.DirBandStart) / 4;
        return k < 16384 && (dirBitmap[k / 8] & (1u << (k % 8)));
    };
    // Matches the whole name, since "directory band bitmap" is a different region.
    auto isBand = [](const Region& r) { return r.name == "directory band"; };

    // Overlaps: only a band bitmap inside the directory band is allowed,
    // and only with its dnodes marked used in the directory band bitmap.
    for (size_t i = 0; i < regions.size(); ++i) {
        const Region& a = regions[i];
        if (a.first + a.count > total) fault(a.name + " runs past the volume");
        for (size_t j = i + 1; j < regions.size(); ++j) {
            const Region& b = regions[j];
            // Ranges that only touch do not overlap: 24 to 27 beside 28 to 31 passes.
            if (a.first >= b.first + b.count || b.first >= a.first + a.count) continue;
            if (isBand(a) || isBand(b)) {
                const Region& other = isBand(a) ? b : a;
                if (other.name.rfind("bitmap of band", 0) == 0) {
                    if (dnodeFree(other.first)) fault(other.name + " in a free dnode of the directory band");
                    continue;
                }
            }
            fault(a.name + " and " + b.name + " share a sector");
        }
    }
    // Bad sectors: never under a structure (the directory band holds them
    // in dnodes it marks used; the bad sector list is placed before it can
    // be checked against its own content).
    for (uint32_t s : bad) {
        for (const Region& r : regions) {
            if (s < r.first || s >= r.first + r.count) continue;
            if (isBand(r)) {
                if (dnodeFree(s)) fault("bad sector " + std::to_string(s) + " in a free dnode");
            } else if (r.name != "bad sector list" && r.name != "boot area, superblock, spareblock" &&
                       r.name != "reserved tail") {
                fault("bad sector " + std::to_string(s) + " under the " + r.name);
            }
        }
    }

    // The bitmaps: every structure, bad sector, the start of the volume and
    // the tail past its end used; everything else free.
    const uint64_t end = uint64_t(bands) * kBandSectors;
    // Sized in whole bands: a 2880-sector volume gets 16384 entries, of which 2880 on are expected
    // used.
    std::vector<bool> expectUsed(end, false);
    for (const Region& r : regions)
        for (uint64_t s = r.first; s < r.first + r.count && s < end; ++s) expectUsed[s] = true;
    // Gaps before the end of the bad sector list count as used too. With sector 25 bad, band 0's
    // bitmap moves to 28 and the list to 32, so 24 to 27 hold nothing but must not be free.
    for (uint64_t s = 0; s < uint64_t(sb.BadList) + badListSectors; ++s) expectUsed[s] = true;
    for (uint32_t s : bad)
        if (s < end) expectUsed[s] = true;
    for (uint64_t s = total; s < end; ++s) expectUsed[s] = true;
    for (uint32_t b = 0; b < bands; ++b) {
        std::vector<uint8_t> bits = v.Raw(bitmapAt[b], 4);
        for (uint32_t i = 0; i < kBandSectors; ++i) {
            uint64_t s = uint64_t(b) * kBandSectors + i;
            bool freeBit = bits[i / 8] & (1u << (i % 8));
            // Equal values are the mismatch, because one says free and the other used.
            if (freeBit == expectUsed[s])
                fault("sector " + std::to_string(s) + (freeBit ? " is free but holds something" : " is used but holds nothing"));
        }
    }
    // The kernel's driver cannot allocate the last band's last sector: it
    // holds a structure or lies past the volume's end.
    if (bands && v.DiskFree(bands * kBandSectors - 1)) fault("the last band's last sector is free");
    if (nfaults > 12) faults << "... " << (nfaults - 12) << " more\n";
    return faults.str();
}

}  // namespace assemble_test
