// The hot-fix area: its size, its list, and replacement runs whose write
// fails.
#include <gtest/gtest.h>

#include "assemble/corvane.h"
#include "assembled_volume.h"
#include "drive/ruddock.h"
#include "ondisk/layout.h"
#include "tests/support/transfer_log.h"

namespace assemble_test {
namespace {

using namespace hpfs;

platform::FaultRule WriteFault(int64_t first, int64_t last, uint32_t error = 29) {
    platform::FaultRule r;
    r.first = first;
    r.last = last;
    r.write = true;
    r.error = error;
    return r;
}

struct SizeCase {
    uint32_t sectors;
    uint32_t maxHotFixes;
};

class CorvaneHotFixSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(CorvaneHotFixSize, OneReplacementPer400SectorsFrom1To100) {
    AssembledVolume v({GetParam().sectors, true, {}, {}});
    ASSERT_EQ(v.setupError(), "");
    ASSERT_TRUE(v.result().ok()) << v.result().what;
    const Spareblock& sp = v.drive()->spareblock;
    const uint32_t n = GetParam().maxHotFixes;
    EXPECT_EQ(sp.MaxHotFixes, n);

    // The list as written: replaced slots 0, then the run, then 0.
    std::vector<uint8_t> list = v.Raw(sp.HotFixList, 4);
    for (uint32_t k = 0; k < 512; ++k) {
        uint32_t want = (k >= n && k < 2 * n) ? sp.HotFixList + 4 + (k - n) : 0;
        ASSERT_EQ(GetLe32(&list[4 * k]), want) << k;
    }
    std::vector<uint8_t> spares = v.Raw(sp.HotFixList + 4, n);
    for (uint8_t b : spares) ASSERT_EQ(b, 0xF6);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CorvaneHotFixSize,
                         ::testing::Values(SizeCase{1200, 3}, SizeCase{2880, 7}, SizeCase{39996, 99},
                                           SizeCase{40000, 100}, SizeCase{200000, 100}));

// A replacement sector whose write fails ends the step with the write's
// status, after one attempt: the run is not moved on, so the failing
// sector is never left unrecorded among the free ones of a volume that
// would be called complete.
struct FailCase {
    const char* name;
    int64_t first, last;   // the failing sectors (2880 sectors: list at 32, run 36..42)
    uint32_t error;
};

class CorvaneHotFixFailure : public ::testing::TestWithParam<FailCase> {};

TEST_P(CorvaneHotFixFailure, EndsTheStepWithTheWritesStatusAfterOneAttempt) {
    const FailCase& c = GetParam();
    transfer_log::Start();
    AssembledVolume v({2880, true, {}, {WriteFault(c.first, c.last, c.error)}});
    std::vector<transfer_log::Transfer> log = transfer_log::Stop();
    ASSERT_EQ(v.setupError(), "");
    EXPECT_EQ(v.result().step, 21);
    EXPECT_EQ(v.result().status, int(c.error));
    uint32_t attempts = 0;
    for (const transfer_log::Transfer& t : log)
        if (t.function == kSectorWrite && t.count == 7) ++attempts;
    EXPECT_EQ(attempts, 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, CorvaneHotFixFailure,
                         ::testing::Values(FailCase{"first_spare", 36, 36, 29}, FailCase{"middle_spare", 38, 38, 29},
                                           FailCase{"last_spare", 42, 42, 23},
                                           FailCase{"refusing_medium", 36, 2879, 19}),
                         [](const ::testing::TestParamInfo<FailCase>& info) { return std::string(info.param.name); });

// A write that fails past the run is none of the step's business.
TEST(CorvaneHotFix, AFailureBehindTheRunLeavesItInPlace) {
    AssembledVolume v({2880, true, {}, {WriteFault(2000, 2000)}});
    ASSERT_EQ(v.setupError(), "");
    EXPECT_EQ(v.drive()->spareblock.HotFixList, 32u);
    EXPECT_EQ(v.hotFixList()[7], 36u);
}

}  // namespace
}  // namespace assemble_test
