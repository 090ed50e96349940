// Assembles complete HPFS volumes for tests, before and beside the
// formatter: a plain boot record of the HPFS form, then the structures
// through the same Corvane calls the formatter makes (BuildSystemAreas:
// superblock, bad sector list, bitmaps, hot-fix area, code page directory,
// directory band, spare dnodes, code pages, root directory placement,
// directory band bitmap, user ID table, root fnode and dnode; then
// WriteSystemSectors: the boot record, superblock and spareblock).
//
// Where the formatter reports a step code, the fixture keeps the step
// number, the failing call's status and its name, so a test learns what
// failed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drive/drive.h"
#include "platform/drivetable.h"

namespace volume_fixture {

// A sparse image file holding one volume of `volumeSectors` sectors:
// the volume alone, or as partition 1 (type 7, from `partitionStart`) of a
// disk labelled by sfdisk. The file is created or replaced.
struct ImageShape {
    std::string path;
    uint32_t volumeSectors = 0;
    bool partitioned = false;
    uint32_t partitionStart = 2048;
};
// "" on success, else what went wrong.
std::string CreateImage(const ImageShape& image);

struct AssembleOptions {
    std::vector<uint32_t> badSectors;  // recorded bad sectors, in this order (at most 2047)
    std::string label;                 // up to 11 characters; empty: no label
    uint32_t timeStamp = 0;            // root directory and serial number; 0: now
};

struct AssembleResult {
    int step = 0;      // 0 done; else the formatter's step number that failed
    int status = 0;    // that step's status
    std::string what;  // the call that failed
    bool ok() const { return step == 0; }
};

// Builds the volume on an open drive: a plain HPFS boot record from
// `deviceBPB` (jump EB 3C 90, "OS2 20.0", ExtSignature 0x28, serial,
// label, "HPFS    ", 0xAA55), then every structure. Leaves the drive
// record's copies as the formatter leaves them (isHPFS 0 while it builds,
// 1 at the end). `hotFixList` receives the hot-fix list when not null.
AssembleResult AssembleVolume(DriveRecord* drive, const AssembleOptions& options,
                              uint32_t* hotFixList = nullptr);

// Binds `letter` to the image (its first type-7 partition when it has
// one), opens the drive, assembles the volume and closes the drive.
AssembleResult AssembleImage(char letter, const std::string& path, const AssembleOptions& options);

// Binds `letter` to the image (with the sectors that fail, if any) and
// opens it into `drive` (cleared first). OpenDrive's status.
uint32_t OpenImage(char letter, const std::string& path, DriveRecord* drive,
                   const std::vector<platform::FaultRule>& faults = {});

}  // namespace volume_fixture
