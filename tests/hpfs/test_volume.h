// A small HPFS-shaped volume in an image file for the volume library's
// tests: a boot record, free-space bitmaps where the formatter puts them
// and the bitmap list, bound to a drive letter and opened. The drive
// record's superblock and spareblock copies carry only what the bitmap and
// sector functions look at; the tests set the rest themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drive/drive.h"
#include "platform/drivetable.h"

namespace tavrel_test {

struct VolumeSpec {
    uint32_t totalSectors = 3 * 16384;
    uint32_t hiddenSectors = 63;    // 0: the image is the volume alone
    std::vector<platform::FaultRule> faults;
};

// Where the formatter puts band b's bitmap on a volume of `total` sectors
// without bad sectors.
uint32_t FormatterBitmapSector(uint32_t total, uint32_t band);

class TestVolume {
public:
    // Without a name the image is named after the running test: CTest runs
    // test cases side by side in one directory.
    explicit TestVolume(const VolumeSpec& spec, const std::string& name = "");
    ~TestVolume();
    TestVolume(const TestVolume&) = delete;
    TestVolume& operator=(const TestVolume&) = delete;

    DriveRecord* drive() { return drive_.get(); }
    bool opened() const { return openStatus_ == 0; }
    uint32_t openStatus() const { return openStatus_; }
    uint32_t total() const { return spec_.totalSectors; }

    // Where band b's bitmap lies (the bitmap list's entry).
    uint32_t bitmapSector(uint32_t band) const { return bitmapSectors_.at(band); }
    uint32_t bands() const { return uint32_t(bitmapSectors_.size()); }

    // Direct access to the image, beside the functions under test.
    std::vector<uint8_t> readRaw(int64_t sector, uint32_t count) const;
    void writeRaw(int64_t sector, const void* data, uint32_t count) const;
    bool diskBitFree(uint32_t sector) const;                        // from the on-disk bitmap
    void setDiskBits(uint32_t first, uint32_t count, bool free) const;  // writes the bitmaps

private:
    VolumeSpec spec_;
    std::string path_;
    std::vector<uint32_t> bitmapSectors_;
    std::unique_ptr<DriveRecord> drive_;
    uint32_t openStatus_ = 0xFFFFFFFF;
};

}  // namespace tavrel_test
