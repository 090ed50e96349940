// Test helpers for binding drive letters to images and opening them.
//
//   MakeImage("disk.img", 2048);                       // zero-filled image
//   DriveRecord d{};
//   ASSERT_EQ(BindAndOpen(&d, 'X', "disk.img"), 0u);   // bound and open
//   ...
//   CloseDrive(&d);
//
// Options are the --drive options after the path ("part=1,removable").
// Memory media: MakeMemoryImage("name", sectors) returns the medium and
// binds nothing; bind "mem:name" to open it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drive/drive.h"
#include "drive/medium.h"
#include "drive/ruddock.h"
#include "platform/drivetable.h"

namespace testsupport {

// Makes and enters a directory of the running test's own, so test cases
// that CTest runs in parallel in one working directory never share files.
// Call it first in SetUp.
void EnterTestDirectory();

// Creates (or replaces) a zero-filled image of `sectors` sectors.
bool MakeImage(const std::string& path, uint64_t sectors);

// Writes 512-byte sectors into an image at a medium sector.
bool WriteImageSectors(const std::string& path, uint64_t sector, const void* data, uint32_t count);
std::vector<uint8_t> ReadImageSectors(const std::string& path, uint64_t sector, uint32_t count);

// Binds `letter` to `path` with the given --drive options (comma separated,
// without the leading comma); false when the options do not parse.
bool Bind(char letter, const std::string& path, const std::string& options = "");

// Closes the record (it must be zeroed or opened before), clears it, binds the letter, sets letter/openMode/debugFlags and
// calls OpenDrive; returns its status (or 87 when the options are wrong).
uint32_t BindAndOpen(DriveRecord* drive, char letter, const std::string& path, const std::string& options = "",
                     uint32_t openMode = kOpenModeExclusive, uint32_t debugFlags = 0);

// Partitions an image with sfdisk (script on standard input); false when
// sfdisk is missing or fails.
bool HaveSfdisk();
bool Sfdisk(const std::string& path, const std::string& script);

// A registered memory medium of `sectors` zero sectors, bound as "mem:name".
std::shared_ptr<ruddock::MemoryMedium> MakeMemoryImage(const std::string& name, uint64_t sectors);

// A test with one drive record `d`, run in its own directory with no drive
// bound; the record is closed and the table cleared afterwards.
class DriveTest : public ::testing::Test {
protected:
    DriveRecord d{};
    void SetUp() override {
        EnterTestDirectory();
        platform::ClearDrives();
    }
    void TearDown() override {
        CloseDrive(&d);
        platform::ClearDrives();
    }
};

}  // namespace testsupport
