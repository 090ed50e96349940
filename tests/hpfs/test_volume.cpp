/*
 * Builds a throwaway volume image, opens it through the drive layer and gives tests a second way
 * to the same bytes. The constructor has to finish the file before it binds the letter and calls
 * OpenDrive. It then fills the superblock and spareblock copies by hand, since neither is written
 * to the image. The raw functions open the file themselves and find bitmaps through the sector
 * numbers kept while building.
 */
#include "tests/support/test_names.h"
#include "test_volume.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "drive/ruddock.h"
#include "ondisk/layout.h"

namespace tavrel_test {

namespace {

// Every TestVolume binds this same letter, so keep only one alive at a time.
constexpr char kLetter = 'T';

void Pwrite(int fd, const void* data, size_t bytes, int64_t offset) {
    if (::pwrite(fd, data, bytes, offset) != ssize_t(bytes)) throw std::runtime_error("pwrite failed");
}

}  // namespace

// Band 0's bitmap follows the bitmap list, even bands keep theirs at the start and odd bands in
// their last four sectors. With 49152 sectors band 1 gets 16384 + 16380 = 32764, and band 2, which
// is last and full, gets 49148. With 20000 sectors band 1 is last and odd and gets 19996.
uint32_t FormatterBitmapSector(uint32_t total, uint32_t band) {
    const uint32_t bands = hpfs::BandCount(total);
    if (band == 0) return hpfs::kBitmapListSector + hpfs::BitmapListSectorsFor(total);
    // The last band keeps its bitmap at the volume's end when it is odd or
    // when it fills its band: the volume's last sector is never free data.
    if (band == bands - 1 && (band % 2 == 1 || total % hpfs::kBandSectors == 0)) return (total - 4) & ~3u;
    if (band % 2 == 0) return band * hpfs::kBandSectors;
    return band * hpfs::kBandSectors + 16380;
}

TestVolume::TestVolume(const VolumeSpec& spec, const std::string& name)
    : spec_(spec), path_(name.empty() ? testsupport::PerTestName("img") : name) {
    const uint32_t total = spec.totalSectors;
    const int64_t base = int64_t(spec.hiddenSectors) * 512;
    int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path_);
    if (::ftruncate(fd, base + int64_t(total) * 512) != 0) throw std::runtime_error("ftruncate failed");

    if (spec.hiddenSectors) {
        hpfs::PartitionSector mbr{};
        hpfs::PartitionEntry& e = mbr.Entries[0];
        e.BootIndicator = 0x80;
        e.SystemType = hpfs::kPartTypeHPFS;
        e.FirstSector = spec.hiddenSectors;
        e.SectorCount = total;
        mbr.Signature = hpfs::kBootSignature;
        Pwrite(fd, &mbr, 512, 0);
    }

    // A boot record whose code area is all ones: read by mistake as a
    // bitmap, it would show every sector free.
    hpfs::BootRecord obr{};
    // A short jump to offset 0x3E, where the boot code starts after the extended parameter block.
    const uint8_t jump[3] = {0xEB, 0x3C, 0x90};
    std::memcpy(obr.Jump, jump, 3);
    std::memcpy(obr.OemName, "TESTVOL ", 8);
    obr.Bpb.BytesPerSector = 512;
    obr.Bpb.SectorsPerCluster = 1;
    obr.Bpb.MediaDescriptor = 0xF8;
    obr.Bpb.SectorsPerTrack = 63;
    obr.Bpb.Heads = 16;
    obr.Bpb.HiddenSectors = spec.hiddenSectors;
    obr.Bpb.TotalSectors32 = total;
    obr.DriveNumber = 0x80;
    obr.ExtSignature = hpfs::kExtSigHPFS;
    std::memcpy(obr.VolumeLabel, "TESTVOL    ", 11);
    std::memcpy(obr.FileSystem, "HPFS    ", 8);
    std::memset(obr.BootCode, 0xFF, sizeof(obr.BootCode));
    obr.BootSignature = hpfs::kBootSignature;
    Pwrite(fd, &obr, 512, base);

    // Bitmaps where the formatter puts them, every sector of the volume free.
    const uint32_t listSectors = hpfs::BitmapListSectorsFor(total);
    const uint32_t bands = hpfs::BandCount(total);
    // A sector holds 128 four-byte entries; those past the last band stay 0.
    std::vector<uint32_t> list(listSectors * 128, 0);
    for (uint32_t b = 0; b < bands; ++b) {
        const uint32_t s = FormatterBitmapSector(total, b);
        list[b] = s;
        bitmapSectors_.push_back(s);
        std::vector<uint8_t> bits(hpfs::kBlockBytes, 0xFF);
        // Sectors past the volume's end must not look free: with 20000 sectors band 1 keeps bits 0
        // to 3615 and loses the rest. The 64-bit product cannot wrap.
        for (uint32_t i = 0; i < hpfs::kBandSectors; ++i)
            if (uint64_t(b) * hpfs::kBandSectors + i >= total) bits[i / 8] &= uint8_t(~(1u << (i % 8)));
        Pwrite(fd, bits.data(), bits.size(), base + int64_t(s) * 512);
    }
    std::vector<uint8_t> listBytes(list.size() * 4);
    for (size_t i = 0; i < list.size(); ++i) PutLe32(&listBytes[i * 4], list[i]);
    Pwrite(fd, listBytes.data(), listBytes.size(), base + int64_t(hpfs::kBitmapListSector) * 512);
    ::close(fd);

    platform::DriveBinding binding;
    binding.letter = kLetter;
    binding.path = path_;
    binding.faults = spec.faults;
    platform::BindDrive(binding);

    drive_ = std::make_unique<DriveRecord>();
    ClearDriveRecord(drive_.get());
    DriveRecord* d = drive_.get();
    d->letter = kLetter;
    d->openMode = kOpenModeExclusive;
    openStatus_ = OpenDrive(d);
    // File errors throw, but a failed open is only recorded, and the record stays without its HPFS
    // fields. Tests have to check opened() first.
    if (openStatus_ != 0) return;

    d->isHPFS = 1;
    d->superblock.Signature1 = hpfs::kSuperSig1;
    d->superblock.Signature2 = hpfs::kSuperSig2;
    d->superblock.TotalSectors = total;
    d->superblock.BitmapList = hpfs::kBitmapListSector;
    d->spareblock.Signature1 = hpfs::kSpareSig1;
    d->spareblock.Signature2 = hpfs::kSpareSig2;
    d->bitmapListSectors = listSectors;
    if (AllocBitmapList(d) == 0 || !d->bitmapList) {
        openStatus_ = 8;
        return;
    }
    for (size_t i = 0; i < list.size(); ++i) d->bitmapList[i] = list[i];
    std::memset(d->dirBitmapCache, 0xFF, sizeof(d->dirBitmapCache));
}

TestVolume::~TestVolume() {
    if (drive_) CloseDrive(drive_.get());
    platform::ClearDrives();
    ::unlink(path_.c_str());
}

// Sectors count from the volume's start, so with 63 hidden sectors -63 reads the partition sector.
// A range that runs past the image's end comes back short and throws.
std::vector<uint8_t> TestVolume::readRaw(int64_t sector, uint32_t count) const {
    std::vector<uint8_t> data(size_t(count) * 512);
    int fd = ::open(path_.c_str(), O_RDONLY);
    if (fd < 0) throw std::runtime_error("cannot open " + path_);
    ssize_t n = ::pread(fd, data.data(), data.size(), (int64_t(spec_.hiddenSectors) + sector) * 512);
    ::close(fd);
    if (n != ssize_t(data.size())) throw std::runtime_error("pread failed");
    return data;
}

// Changes the image only; copies already held in the drive record keep their old contents.
void TestVolume::writeRaw(int64_t sector, const void* data, uint32_t count) const {
    int fd = ::open(path_.c_str(), O_RDWR);
    if (fd < 0) throw std::runtime_error("cannot open " + path_);
    Pwrite(fd, data, size_t(count) * 512, (int64_t(spec_.hiddenSectors) + sector) * 512);
    ::close(fd);
}

// A set bit means free. Sector 19000 is bit 2616 of band 1, which is bit 0 of byte 327. A sector
// beyond the last band makes at() throw.
bool TestVolume::diskBitFree(uint32_t sector) const {
    uint32_t band = sector / hpfs::kBandSectors, bit = sector % hpfs::kBandSectors;
    std::vector<uint8_t> block = readRaw(bitmapSectors_.at(band), 4);
    return (block[bit / 8] >> (bit % 8)) & 1;
}

// Reads and writes each band's bitmap once, however many bits change in it. Starting at 16380 with
// count 10, the first pass sets bits 16380 to 16383 of band 0 and the second bits 0 to 5 of band
// 1.
void TestVolume::setDiskBits(uint32_t first, uint32_t count, bool free) const {
    uint32_t s = first;
    while (s < first + count) {
        uint32_t band = s / hpfs::kBandSectors;
        std::vector<uint8_t> block = readRaw(bitmapSectors_.at(band), 4);
        for (; s < first + count && s / hpfs::kBandSectors == band; ++s) {
            uint32_t bit = s % hpfs::kBandSectors;
            if (free)
                block[bit / 8] |= uint8_t(1u << (bit % 8));
            else
                block[bit / 8] &= uint8_t(~(1u << (bit % 8)));
        }
        writeRaw(bitmapSectors_.at(band), block.data(), 4);
    }
}

}  // namespace tavrel_test
