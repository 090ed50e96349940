// The format procedure on memory media: "Format complete" only once the
// volume has reached the disk (a flush that fails is a write failure); the
// codes of failing steps; what is refused before the first write (labels
// the boot record repair would clear, bad sectors that cannot be
// recorded); given serial numbers and bad sectors; serial numbers of
// formats in one second; dry runs.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "drive/medium.h"
#include "drive/ruddock.h"
#include "format/procedure.h"
#include "format/status.h"
#include "ondisk/layout.h"
#include "platform/drivetable.h"

namespace {

// Formats C: with `given` (and the hooks given), every question answered
// yes; what it printed in *printed when asked for.
format::Outcome Format(const format::Options& given, const format::Hooks* withHooks = nullptr,
                       std::string* printed = nullptr) {
    format::Options options = given;
    std::strcpy(options.drive, "C:");
    format::Hooks hooks;
    if (withHooks) hooks = *withHooks;
    hooks.ask = [](const char*) { return true; };
    DriveRecord drive{};
    ::testing::internal::CaptureStdout();
    format::Outcome out = format::RunFormat(&drive, options, hooks);
    std::string text = ::testing::internal::GetCapturedStdout();
    CloseDrive(&drive);
    if (printed) *printed = text;
    return out;
}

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

        std::string printed;
        format::Outcome out = Format(format::Options{}, nullptr, &printed);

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

    std::string printed;
    format::Outcome out = Format(format::Options{}, nullptr, &printed);

    EXPECT_EQ(out.status, format::kStatusIncomplete);
    EXPECT_EQ(out.code, uint32_t(format::kStepLargeRootFnode));
    EXPECT_EQ(out.code, 16u);
    EXPECT_EQ(printed.find("Format complete"), std::string::npos) << printed;
    platform::ClearDrives();
    ruddock::RegisterMemoryMedium("large-layout", nullptr);
}

// A memory medium bound to C:, whole or with one partition (type 7 from
// sector 2048 to the end) bound as partition 1.
class Bound {
public:
    Bound(const char* name, uint32_t sectors, bool partitioned, bool writable = true, bool inMemory = false)
        : name_(name), medium_(std::make_shared<ruddock::MemoryMedium>(uint64_t(sectors) * 512)) {
        if (partitioned) {
            uint8_t* mbr = medium_->Bytes().data();
            mbr[446 + 4] = hpfs::kPartTypeHPFS;
            PutLe32(mbr + 446 + 8, 2048);
            PutLe32(mbr + 446 + 12, sectors - 2048);
            mbr[510] = 0x55;
            mbr[511] = 0xAA;
        }
        if (!writable) {
            auto readOnly = std::make_shared<ruddock::MemoryMedium>(0, false);
            readOnly->Bytes() = medium_->Bytes();
            medium_ = readOnly;
        }
        ruddock::RegisterMemoryMedium(name_, medium_);
        platform::DriveBinding binding;
        binding.letter = 'C';
        binding.path = "mem:" + name_;
        binding.partition = partitioned ? 1 : 0;
        binding.writesInMemory = inMemory;
        platform::BindDrive(binding);
        before_ = medium_->Bytes();
        offset_ = partitioned ? 2048 * 512 : 0;
    }
    ~Bound() {
        platform::ClearDrives();
        ruddock::RegisterMemoryMedium(name_, nullptr);
    }
    bool Unchanged() const { return medium_->Bytes() == before_; }
    uint64_t Writes() const { return medium_->WriteCount(); }
    // A byte run of the volume.
    const uint8_t* Volume(uint32_t sector) const { return medium_->Bytes().data() + offset_ + uint64_t(sector) * 512; }

private:
    std::string name_;
    std::shared_ptr<ruddock::MemoryMedium> medium_;
    std::vector<uint8_t> before_;
    uint64_t offset_ = 0;
};

// The procedure is a library others may call with any options record: a
// label the repair would clear is refused before the drive is touched.
TEST(FormatProcedure, LabelsTheBootRecordCannotKeepAreRefusedBeforeAnyWrite) {
    const struct {
        const char* name;
        const char* label;
        int status;
        uint32_t code;
    } cases[] = {
        {"UTF-8 cut mid-character", "ABCDEFGHIJ\xC3", format::kStatusInvalidLabel, 11},
        {"a control byte", "A\x1B" "B", format::kStatusInvalidLabel, 2},
        {"DEL", "\x7F", format::kStatusInvalidLabel, 1},
        {"printable ASCII", "Data 2~", 0, 0},
    };
    for (const auto& c : cases) {
        Bound bound("label-rule", 40960, false);
        format::Options options;
        std::strncpy(options.label, c.label, 11);
        format::Outcome out = Format(options);
        EXPECT_EQ(out.status, c.status) << c.name;
        EXPECT_EQ(out.code, c.code) << c.name;
        if (c.status) {
            EXPECT_TRUE(bound.Unchanged()) << c.name;
            EXPECT_EQ(bound.Writes(), 0u) << c.name;
        } else {
            EXPECT_EQ(std::memcmp(bound.Volume(0) + 43, "Data 2~    ", 11), 0) << c.name;
        }
    }
}

struct GivenBadCase {
    const char* name;
    bool partitioned;
    std::vector<uint32_t> given;
    int status;
    uint32_t code;
    std::vector<uint32_t> recorded;  // the list written, when status is 0
};

// Bad sectors a caller names join the list, sorted and each once; one that
// cannot be recorded ends the run before anything is written.
TEST(FormatProcedure, GivenBadSectorsJoinTheListOrAreRefusedBeforeAnyWrite) {
    constexpr uint32_t kSectors = 40960;            // volume: 38912 sectors from 2048
    std::vector<uint32_t> tooMany(format::kMaxGivenBad + 1);
    for (uint32_t i = 0; i < tooMany.size(); ++i) tooMany[i] = 1000 + i;
    std::vector<uint32_t> allowed(format::kMaxGivenBad);
    for (uint32_t i = 0; i < allowed.size(); ++i) allowed[i] = 1000 + i;
    const GivenBadCase cases[] = {
        {"recorded, sorted, once", true, {30000, 5000, 30000, 5001}, 0, 0, {5000, 5001, 30000}},
        {"the last usable sector", true, {38911}, 0, 0, {38911}},
        {"as many as the check accepts", true, allowed, 0, 0, allowed},
        {"in the boot area", true, {5}, format::kStatusUnusableBad, 5, {}},
        {"the superblock", true, {16}, format::kStatusUnusableBad, 16, {}},
        {"in the bitmap list", true, {23}, format::kStatusUnusableBad, 23, {}},
        {"past the end", true, {38912}, format::kStatusUnusableBad, 38912, {}},
        {"far past the end", true, {4000000000u}, format::kStatusUnusableBad, 4000000000u, {}},
        {"one too many", true, tooMany, format::kStatusTooManyBad, format::kMaxGivenBad + 1, {}},
        {"no partition table", false, {5000}, format::kStatusDiskBad, 0, {}},
    };
    for (const GivenBadCase& c : cases) {
        Bound bound("given-bad", kSectors, c.partitioned);
        format::Options options;
        options.knownBad = c.given;
        format::Outcome out = Format(options);
        EXPECT_EQ(out.status, c.status) << c.name;
        EXPECT_EQ(out.code, c.code) << c.name;
        if (c.status) {
            EXPECT_TRUE(bound.Unchanged()) << c.name;
            continue;
        }
        const uint8_t* super = bound.Volume(hpfs::kSuperblockSector);
        ASSERT_EQ(GetLe32(super), hpfs::kSuperSig1) << c.name;
        EXPECT_EQ(GetLe32(super + 20), c.recorded.size()) << c.name;
        const uint8_t* list = bound.Volume(GetLe32(super + 32));
        EXPECT_EQ(GetLe32(list), 0u) << c.name << ": the link word";
        for (size_t i = 0; i < c.recorded.size(); ++i)
            ASSERT_EQ(GetLe32(list + 4 * (i + 1)), c.recorded[i]) << c.name << " slot " << i + 1;
        EXPECT_EQ(GetLe32(list + 4 * (c.recorded.size() + 1)), 0u) << c.name;
    }
}

TEST(FormatProcedure, AGivenSerialNumberIsStored) {
    Bound bound("given-serial", 40960, false);
    format::Options options;
    options.serialGiven = true;
    options.serial = 0x1234ABCD;
    ASSERT_EQ(Format(options).status, 0);
    EXPECT_EQ(GetLe32(bound.Volume(0) + 39), 0x1234ABCDu);
}

// Volumes are told apart by their serial numbers; formats run in one
// second (a script, a batch of images) must not share one.
TEST(FormatProcedure, FormatsWithinOneSecondGetDifferentSerialNumbers) {
    std::vector<uint32_t> serials;
    for (int i = 0; i < 4; ++i) {
        Bound bound("serials", 8192, false);
        ASSERT_EQ(Format(format::Options{}).status, 0);
        serials.push_back(GetLe32(bound.Volume(0) + 39));
    }
    for (size_t i = 0; i < serials.size(); ++i)
        for (size_t j = i + 1; j < serials.size(); ++j) EXPECT_NE(serials[i], serials[j]) << i << " " << j;
}

// A binding that keeps writes in memory: the whole format runs on a medium
// that takes no writes, leaves it as it was, and reports what it made.
TEST(FormatProcedure, ADryRunWritesNothingAndReportsTheVolume) {
    for (bool partitioned : {false, true}) {
        Bound bound("dry-run", 40960, partitioned, /*writable=*/false, /*inMemory=*/true);
        format::Options options;
        std::strcpy(options.label, "DRY");
        options.serialGiven = true;
        options.serial = 0xCAFE0001;
        if (partitioned) options.knownBad = {7000};
        bool made = false;
        format::Hooks hooks;
        hooks.made = [&](const DriveRecord& d) {
            made = true;
            EXPECT_EQ(d.superblock.Signature1.get(), hpfs::kSuperSig1);
            EXPECT_EQ(d.obr.SerialNumber.get(), 0xCAFE0001u);
            EXPECT_EQ(std::memcmp(d.obr.VolumeLabel, "DRY        ", 11), 0);
            EXPECT_EQ(d.superblock.BadSectors.get(), partitioned ? 1u : 0u);
        };
        format::Outcome out = Format(options, &hooks);
        EXPECT_EQ(out.status, 0) << partitioned;
        EXPECT_TRUE(made) << partitioned;
        EXPECT_TRUE(bound.Unchanged()) << partitioned;
        EXPECT_EQ(bound.Writes(), 0u) << partitioned;
    }
}

}  // namespace
