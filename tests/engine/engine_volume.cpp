/*
 * Gives each test a newly assembled image, keeps its bitmaps as the baseline, and mounts, unmounts
 * and audits it. The audit reads the image by path, so the volume is unmounted before it.
 */
#include "tests/engine/engine_volume.h"

#include <cstdio>

#include "hpfs/tavrel.h"
#include "drive/ruddock.h"
#include "tests/support/test_names.h"
#include "tests/support/volume_fixture.h"

namespace engine_test {

std::string MakeVolume(const std::string& path, uint32_t sectors) {
    volume_fixture::ImageShape shape;
    shape.path = path;
    shape.volumeSectors = sectors;
    if (std::string e = volume_fixture::CreateImage(shape); !e.empty()) return e;
    volume_fixture::AssembleOptions options;
    options.timeStamp = 0x60000000;
    auto r = volume_fixture::AssembleImage(kLetter, path, options);
    if (!r.ok()) return "assembly failed at " + r.what;
    return "";
}

void EngineVolume::SetUp() {
    path_ = testsupport::PerTestName("img");
    ASSERT_EQ(MakeVolume(path_, sectors_), "");
    // Read before the first mount, so that sectors used by the test's files never count as the
    // system's.
    ASSERT_EQ(ReadBaseline(path_, &base_), "");
}

void EngineVolume::TearDown() {
    // Null when the test ended with UnmountIt or never mounted.
    if (v_) {
        EXPECT_EQ(v_->Unmount(), 0u);
    }
    v_.reset();
    std::remove(path_.c_str());
}

void EngineVolume::MountIt(bool readOnly) {
    engine::MountOptions o;
    o.letter = kLetter;
    o.image = path_;
    o.readOnly = readOnly;
    ASSERT_EQ(engine::Volume::Mount(o, &v_), 0u);
}

void EngineVolume::UnmountIt() {
    ASSERT_TRUE(v_);
    EXPECT_EQ(v_->Unmount(), 0u);
    v_.reset();
}

void EngineVolume::Checkpoint(const char* where) {
    UnmountIt();
    EXPECT_EQ(Audit(path_, &base_), "") << where;
    // Read-write whatever the mount before was, and a new Volume: handles opened earlier are not
    // carried over.
    MountIt();
}

}  // namespace engine_test
