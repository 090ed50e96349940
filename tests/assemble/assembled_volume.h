// A volume assembled by the fixture into an image file of the test's own
// directory, kept open for the test to look at, plus the facts every
// assembled volume must show.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drive/drive.h"
#include "platform/drivetable.h"
#include "tests/support/volume_fixture.h"

namespace assemble_test {

struct VolumeShape {
    uint32_t sectors = 2880;
    bool partitioned = false;
    std::vector<uint32_t> bad;
    std::vector<platform::FaultRule> faults;
};

class AssembledVolume {
public:
    // The image is named after the running test (ctest runs tests side by
    // side in one directory), with `name` added when a test makes several.
    explicit AssembledVolume(const VolumeShape& shape, const std::string& name = "");
    ~AssembledVolume();
    AssembledVolume(const AssembledVolume&) = delete;
    AssembledVolume& operator=(const AssembledVolume&) = delete;

    // Empty when the image was made and opened; else what failed.
    const std::string& setupError() const { return setupError_; }
    const volume_fixture::AssembleResult& result() const { return result_; }
    DriveRecord* drive() { return drive_.get(); }
    const uint32_t* hotFixList() const { return hotFixList_; }
    const std::string& path() const { return path_; }

    // The image's bytes, volume-relative.
    std::vector<uint8_t> Raw(uint32_t sector, uint32_t count) const;
    void WriteRaw(uint32_t sector, const void* data, uint32_t count) const;
    uint32_t Word(uint32_t sector, uint32_t offset) const;
    // A sector's bit in the bitmaps on disk, through the bitmap list on disk.
    bool DiskFree(uint32_t sector) const;

    // Closes and reopens the drive, then runs CheckHPFS; its result.
    uint32_t ReopenAndCheck();

private:
    VolumeShape shape_;
    std::string path_;
    uint64_t base_ = 0;
    std::string setupError_;
    volume_fixture::AssembleResult result_;
    std::unique_ptr<DriveRecord> drive_;
    uint32_t hotFixList_[512] = {};
};

// Checks, on the open volume, that no two system structures share a
// sector, that every structure and recorded bad sector is marked used in
// the bitmaps on disk and every other sector of the volume free, and that
// the sectors past the volume's end and the last band's last sector are
// marked used (a volume ending at a band's end whose last bitmap lies
// elsewhere claims its last four sectors as a reserved tail). Returns a
// description of the first few faults, empty when sound.
std::string VerifyLayout(AssembledVolume& v);

}  // namespace assemble_test
