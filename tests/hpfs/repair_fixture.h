// Image files opened as drives, for the repair tests.
//
// A Medium is a real image file bound to a drive letter and opened through
// Ruddock, so FixOBR meets the same CheckDisketteDrive answer and the write
// functions the same SectorIO a program does. Tests then set the copies in
// the drive record to the case they need.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drive/drive.h"
#include "ondisk/layout.h"

namespace repair_test {

enum class Kind {
    Diskette,   // 1.44 MB diskette image, bound removable
    Partition,  // whole-disk image, one partition at sector 63
};

constexpr uint32_t kPartitionStart = 63;
constexpr uint32_t kPartitionSectors = 8129;  // the disk is 8192 sectors

class Medium {
public:
    // Creates the image (boot record with a valid jump, a partition sector for
    // a Partition) and opens it. `faults` is the text of a fault file, if any.
    Medium(Kind kind, const std::string& name, const std::string& faults = "",
           uint32_t openMode = kOpenModeExclusive);
    ~Medium();
    Medium(const Medium&) = delete;
    Medium& operator=(const Medium&) = delete;

    DriveRecord* drive() { return drive_.get(); }
    // The record as OpenDrive left it, for resetting between cases.
    const DriveRecord& opened() const { return *opened_; }
    void Reset();

    // Image bytes of a volume-relative sector (negative: before the volume).
    std::vector<uint8_t> ReadSector(int32_t sector) const;
    void WriteSectorBytes(int32_t sector, const void* data);

    uint32_t openStatus() const { return openStatus_; }

private:
    std::string path_;
    int64_t base_ = 0;  // byte offset of the volume in the image
    std::unique_ptr<DriveRecord> drive_;
    std::unique_ptr<DriveRecord> opened_;
    uint32_t openStatus_ = 0;
    char letter_ = 0;
};

// Bytes of a file in the build tree (assembled bootstraps).
std::vector<uint8_t> ReadFile(const std::string& path);

inline const uint8_t* Bytes(const hpfs::BootRecord& obr) {
    return reinterpret_cast<const uint8_t*>(&obr);
}
inline uint8_t* Bytes(hpfs::BootRecord& obr) { return reinterpret_cast<uint8_t*>(&obr); }

}  // namespace repair_test
