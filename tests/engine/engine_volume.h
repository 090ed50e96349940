// A fresh volume in an image file of the running test's own, assembled the
// way the formatter builds it, for the engine's tests; and the whole-volume
// audit they run after every step.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/engine.h"

namespace engine_test {

constexpr char kLetter = 'W';

// Creates and assembles the image; "" or what failed.
std::string MakeVolume(const std::string& path, uint32_t sectors);

// Checks the volume in the image as a stranger would: CheckHPFS 0, every
// directory's B-tree read whole (FindFirst status 0 and the entries in
// order), every file's runs sound (ListRuns), and the free-space bitmaps
// free exactly where no structure lies. "" or the first finding.
std::string Audit(const std::string& path);

class EngineVolume : public ::testing::Test {
protected:
    uint32_t sectors_ = 2 * 16384;
    std::string path_;
    std::unique_ptr<engine::Volume> v_;

    void SetUp() override;
    void TearDown() override;
    // Mounts the image (read-write unless asked); the test fails when it cannot.
    void MountIt(bool readOnly = false);
    void UnmountIt();
};

}  // namespace engine_test
