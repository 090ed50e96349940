// The optimizer's state of one run, shared by its parts: the walk, the
// replacement of one file, the volume map and the run table.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "drive/drive.h"
#include "drive/entry_record.h"
#include "ondisk/case_map.h"
#include "optimize/sorbek.h"

namespace sorbek {

constexpr uint32_t kSizeLimit = 0x6400000;  // 104857600 bytes: larger files stay
constexpr uint32_t kNotOpen = 0xFFFFFFFFu;

// Results of the file steps.
constexpr int kReplaced = 0;
constexpr int kLeftAlone = 1;
constexpr int kCannotOpen = 1001;
constexpr int kCloseFailed = 11;
constexpr int kStop = -1;

struct FileRecord {
    uint32_t handle = kNotOpen;
    hpfs::Fnode fnode{};
    std::string relativePath;   // "\DIR\NAME"
    std::string name;
    std::string directoryPath;  // "C:\DIR\"
    uint32_t dataBand = 0;
    uint32_t size = 0;
    uint32_t runs = 0;          // 9: more than 8 (the fnode holds an allocation tree)
    uint32_t fnodeSector = 0;
    uint32_t gap = 0;           // first data sector - (fnode + 1); 0: right behind it
    EntryRecord entry{};
    bool open = false;
    bool skip = false;          // the entry's size is not the fnode's
    bool Exists() const { return !name.empty(); }
};

struct RingSlot {
    uint32_t sourceBand = 0;
    uint32_t copyBand = 0;
    uint32_t bandCount = 0;
};

}  // namespace sorbek

struct OptimizerContext {
    using FileRecord = sorbek::FileRecord;
    using RingSlot = sorbek::RingSlot;
    DriveRecord drive;          // first: the record every Ruddock call takes
    FileRecord current;
    FileRecord temp;
    uint32_t user = 0;
    uint8_t* bitmapCache = nullptr;
    uint32_t bitmapBands = 0;
    RingSlot ring[8];
    uint32_t ringNext = 0;
    uint32_t sizeLimit = sorbek::kSizeLimit;
    DefragCounters counters{};
    bool replacePending = false;
    bool lastReplaced = false;
    std::atomic<bool> abortRequested{false};
    bool dirChanged = false;
    bool driveOpen = false;
    char driveName[3] = {0, ':', 0};
    std::string tempName;
    hpfs::CaseMap cases = hpfs::AsciiCaseMap();   // the volume's, by which its directories are ordered
    std::string status;         // "Optimizing C:"
    DefragCallback callback = nullptr;
    uint32_t slot = 0;          // drive letter index in the run table
    uint32_t copyBand = 0;      // of the last replacement, for the ring

    int32_t Call(uint32_t code, intptr_t first, intptr_t second) {
        return callback ? callback(user, code, first, second) : 0;
    }
    int32_t Call(uint32_t code, const std::string& first, intptr_t second = 0) {
        return Call(code, intptr_t(first.c_str()), second);
    }
    int32_t Call(uint32_t code, const std::string& first, const std::string& second) {
        return Call(code, intptr_t(first.c_str()), intptr_t(second.c_str()));
    }
};

namespace sorbek {

// Priorities: idle while walking, time-critical for the few calls between
// closing the two files and renaming the copy.
void SetIdlePriority();
void SetCriticalPriority();

}  // namespace sorbek
