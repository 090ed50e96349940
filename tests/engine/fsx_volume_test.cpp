// Random operations with fixed seeds through the front ends' volume,
// compared with the same operations on a host directory (fsx.h): on a
// roomy volume, and on a small one kept nearly full, where free space is
// scattered and files take many runs.
#include <filesystem>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "tests/engine/engine_volume.h"
#include "tests/engine/fsx.h"
#include "tests/support/test_names.h"

namespace {

namespace fs = std::filesystem;

struct Case {
    uint64_t seed;
    uint32_t sectors;
    uint64_t dataLimit;
    uint32_t operations;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << "seed " << c.seed << ", " << c.sectors << " sectors, " << c.operations << " operations";
}

class FsxThroughFrontEnds : public ::testing::TestWithParam<Case> {};

TEST_P(FsxThroughFrontEnds, AgreesWithAHostDirectory) {
    const Case& c = GetParam();
    std::string image = testsupport::PerTestName("img"), fresh = testsupport::PerTestName("fresh"),
                ref = testsupport::PerTestName("ref");
    fs::remove_all(ref);
    fs::create_directory(ref);
    ASSERT_EQ(engine_test::MakeVolume(image, c.sectors), "");
    fs::copy_file(image, fresh, fs::copy_options::overwrite_existing);

    std::string message;
    auto volume = fsx::ImageTarget(image, fresh, &message);
    ASSERT_TRUE(volume) << message;
    auto host = fsx::HostTarget(ref);
    fsx::Options o;
    o.seed = c.seed;
    o.operations = c.operations;
    o.checkEvery = 500;
    o.dataLimit = c.dataLimit;
    fsx::Result r = fsx::Run(volume.get(), host.get(), o);
    volume.reset();
    EXPECT_EQ(r.failure, "") << "seed " << c.seed;
    EXPECT_EQ(r.operations, c.operations);

    // The run reached what it is meant to: directories of several dnodes,
    // files whose runs hang from allocation sectors.
    engine_test::Baseline base;
    ASSERT_EQ(engine_test::ReadBaseline(fresh, &base), "");
    engine_test::AuditFigures f;
    EXPECT_EQ(engine_test::Audit(image, &base, &f), "");
    EXPECT_GT(f.mostDnodes, 1u);
    EXPECT_GT(f.treeFiles, 0u);
    EXPECT_GT(r.files, 100u);

    fs::remove(image);
    fs::remove(fresh);
    fs::remove_all(ref);
}

INSTANTIATE_TEST_SUITE_P(Seeds, FsxThroughFrontEnds,
                         ::testing::Values(Case{1, 131072, 24u << 20, 2000}, Case{20261224, 131072, 24u << 20, 2000},
                                           Case{7, 20480, 8u << 20, 3000}, Case{99, 20480, 8u << 20, 3000}),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             std::string name = "seed";
                             return name + std::to_string(i.param.seed);
                         });

}  // namespace
