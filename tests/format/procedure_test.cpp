// The end of a format: "Format complete" only once the volume has reached
// the disk; a flush that fails is a write failure.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "drive/medium.h"
#include "drive/ruddock.h"
#include "format/procedure.h"
#include "format/status.h"
#include "ondisk/layout.h"
#include "platform/drivetable.h"

namespace {

struct EndCase {
    bool flushFails;
    int status;
    uint32_t code;
    bool complete;  // "Format complete" printed
};

TEST(FormatProcedure, CompleteOnlyWhenTheVolumeWasFlushed) {
    const EndCase cases[] = {
        {false, 0, 0, true},
        {true, format::kStatusWriteFailed, 0, false},
    };
    for (const EndCase& c : cases) {
        auto medium = std::make_shared<ruddock::MemoryMedium>(uint64_t(40960) * 512);
        ruddock::RegisterMemoryMedium("end-of-format", medium);
        platform::DriveBinding binding;
        binding.letter = 'C';
        binding.path = "mem:end-of-format";
        platform::BindDrive(binding);
        medium->FailFlushes(c.flushFails);

        format::Options options;
        std::strcpy(options.drive, "C:");
        format::Hooks hooks;
        hooks.ask = [](const char*) { return true; };
        DriveRecord drive{};
        ::testing::internal::CaptureStdout();
        format::Outcome out = format::RunFormat(&drive, options, hooks);
        std::string printed = ::testing::internal::GetCapturedStdout();
        CloseDrive(&drive);

        EXPECT_EQ(out.status, c.status) << c.flushFails;
        EXPECT_EQ(out.code, c.code) << c.flushFails;
        EXPECT_EQ(printed.find("Format complete") != std::string::npos, c.complete) << printed;
        // Written all the same: only the flush failed.
        EXPECT_EQ(GetLe32(medium->Bytes().data() + 16 * 512), hpfs::kSuperSig1);
        platform::ClearDrives();
        ruddock::RegisterMemoryMedium("end-of-format", nullptr);
    }
}

}  // namespace
