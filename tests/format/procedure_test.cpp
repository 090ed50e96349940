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

// A medium that refuses the write of band 0's bitmap (sectors 24..27 of an
// unpartitioned volume) that claims one chosen sector: the marking of that
// sector fails, nothing else does.
class RefusesClaim : public ruddock::MemoryMedium {
public:
    RefusesClaim(uint64_t bytes, uint32_t sector) : MemoryMedium(bytes), sector_(sector) {}
    ruddock::IoStatus Write(uint64_t offset, const void* buffer, size_t length) override {
        const uint64_t byte = 24 * 512 + sector_ / 8;
        if (offset <= byte && byte < offset + length) {
            const uint8_t bits = static_cast<const uint8_t*>(buffer)[byte - offset];
            if (!(bits & (1u << (sector_ % 8)))) return ruddock::IoStatus::IoError;  // claimed: refused
        }
        return MemoryMedium::Write(offset, buffer, length);
    }

private:
    uint32_t sector_;
};

// The large layout (40960 sectors: the directory band at 16384, the root
// dnode at 16376, the root fnode at 16380): a root fnode that cannot be
// found or claimed is step 26's own code 16, not the code 15 of the root
// fnode's write.
TEST(FormatProcedure, TheLargeLayoutsRootFnodeHasItsOwnCode) {
    auto medium = std::make_shared<RefusesClaim>(uint64_t(40960) * 512, 16380);
    ruddock::RegisterMemoryMedium("large-layout", medium);
    platform::DriveBinding binding;
    binding.letter = 'C';
    binding.path = "mem:large-layout";
    platform::BindDrive(binding);

    format::Options options;
    std::strcpy(options.drive, "C:");
    format::Hooks hooks;
    hooks.ask = [](const char*) { return true; };
    DriveRecord drive{};
    ::testing::internal::CaptureStdout();
    format::Outcome out = format::RunFormat(&drive, options, hooks);
    std::string printed = ::testing::internal::GetCapturedStdout();
    CloseDrive(&drive);

    EXPECT_EQ(out.status, format::kStatusIncomplete);
    EXPECT_EQ(out.code, uint32_t(format::kStepLargeRootFnode));
    EXPECT_EQ(out.code, 16u);
    EXPECT_EQ(printed.find("Format complete"), std::string::npos) << printed;
    platform::ClearDrives();
    ruddock::RegisterMemoryMedium("large-layout", nullptr);
}

}  // namespace
