// A fresh volume in an image file of the running test's own, assembled the
// way the formatter builds it, for the engine's tests; and the whole-volume
// audit they run after every step.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine.h"

namespace engine_test {

constexpr char kLetter = 'W';

// Creates and assembles the image; "" or what failed.
std::string MakeVolume(const std::string& path, uint32_t sectors);

// The bitmaps of a volume as made, before anything was written: what the
// system structures use.
struct Baseline {
    std::vector<uint32_t> main;  // free-space bitmaps, 1 = free
    std::vector<uint32_t> band;  // directory band bitmap, 1 = free
    uint32_t bandStart = 0, bandEnd = 0;
};
std::string ReadBitmaps(const std::string& path, std::vector<uint32_t>* main, std::vector<uint32_t>* band);
std::string ReadBaseline(const std::string& path, Baseline* base);

struct AuditFigures {
    uint32_t files = 0, directories = 0;
    uint32_t treeFiles = 0;     // files whose runs hang from allocation sectors
    uint32_t mostDnodes = 0;    // dnodes of the largest directory
    uint32_t freeSectors = 0;   // free in the bitmaps (with a baseline)
};

// Checks the volume in the image as a stranger would: CheckHPFS 0, the
// dirty bit clear, every directory's B-tree read whole by FindFirst with no
// damage bit and its names in the volume's order, every file's runs sound
// (ListRuns) and its sizes agreeing, no sector claimed twice; and with a
// baseline, the bitmaps free exactly where neither the system nor any
// file or directory lies. "" or the first finding. After a crash
// (`crashed`) the dirty bit may be set and sectors may be lost, marked used
// with nothing in them; a structure on a sector marked free is still a
// finding.
std::string Audit(const std::string& path, const Baseline* base = nullptr, AuditFigures* figures = nullptr,
                  bool crashed = false);

class EngineVolume : public ::testing::Test {
protected:
    uint32_t sectors_ = 2 * 16384;
    std::string path_;
    std::unique_ptr<engine::Volume> v_;
    Baseline base_;

    void SetUp() override;
    void TearDown() override;
    // Mounts the image (read-write unless asked); the test fails when it cannot.
    void MountIt(bool readOnly = false);
    void UnmountIt();
    // Unmounts, audits against the baseline, mounts again.
    void Checkpoint(const char* where);
};

}  // namespace engine_test
