// A volume the Linux driver filled and deleted files on (the images of
// tests/hpfs/fixtures, made by make_deleted.sh), unpacked into a file of
// the running test's own and opened, with its manifest: every file and
// directory before and after the deletions, by fnode sector.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hpfs/tavrel.h"
#include "tests/hpfs/undelete_support.h"
#include "tests/support/test_names.h"
#include "tests/support/volume_fixture.h"

namespace undeletetest {

// One manifest line reads "fnode size md5 path". For a directory the size column holds the word
// "dir", and size stays 0.
struct ManifestLine {
    uint32_t fnode = 0;
    bool dir = false;
    uint64_t size = 0;
    std::string md5;
    std::string path;  // "/docs/report.txt"
};

struct Manifest {
    std::vector<ManifestLine> before, after;

    // Sorts lines into the list chosen by the last marker; lines before the first marker or after
    // "--- end" are skipped. A file that cannot be opened gives no lines, so it fails through the
    // empty `before`.
    bool Load(const std::string& file) {
        std::ifstream in(file);
        std::string line;
        std::vector<ManifestLine>* into = nullptr;
        while (std::getline(in, line)) {
            if (line == "--- before") into = &before;
            else if (line == "--- after") into = &after;
            else if (line == "--- end") into = nullptr;
            else if (into) {
                std::istringstream s(line);
                ManifestLine m;
                // Read as text first, since "dir" would fail a numeric read and leave the md5 and
                // path unread.
                std::string size;
                s >> m.fnode >> size >> m.md5;
                // Takes the rest of the line, so a path with spaces stays whole.
                std::getline(s >> std::ws, m.path);
                if (m.path.rfind("./", 0) == 0) m.path = m.path.substr(1);
                m.dir = size == "dir";
                if (!m.dir) m.size = std::stoull(size);
                into->push_back(m);
            }
        }
        return !before.empty();
    }
    const ManifestLine* Before(const std::string& path) const {
        for (const auto& m : before)
            if (m.path == path) return &m;
        return nullptr;
    }
    // Deleted: its fnode listed before, gone after (a renamed file keeps it).
    std::vector<ManifestLine> Deleted() const {
        std::vector<ManifestLine> out;
        for (const auto& m : before) {
            bool kept = false;
            for (const auto& a : after) kept = kept || a.fnode == m.fnode;
            if (!kept) out.push_back(m);
        }
        return out;
    }
};

// The drive, its image file and the bitmap copy have to agree: Reopen renews the last after
// sectors were written directly. Paths are resolved through the manifest's `before` list, so a
// deleted file can still be named.
class LinuxVolume : public ::testing::Test {
protected:
    static constexpr char kLetter = 'U';

    // Unpacks fixture `name` (without .img.gz) and opens it.
    void Load(const std::string& name) {
        const std::string dir = HPFS_FIXTURE_DIR;
        path_ = testsupport::PerTestName("img");
        std::string command = "gzip -dc '" + dir;
        command += "/" + name + ".img.gz' > '" + path_ + "'";
        // The redirection overwrites the image, so a second Load within a test undoes its damage.
        // Reopen then drops the drive opened on the old contents.
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        ASSERT_TRUE(manifest_.Load(dir + "/" + name + ".txt"));
        Reopen();
    }
    // Fault rules last until the next Reopen, which without arguments opens the volume free of
    // them. A failed ASSERT leaves only this function, not the test that called it.
    void Reopen(const std::vector<platform::FaultRule>& faults = {}) {
        CloseDrive(&d);
        ASSERT_EQ(volume_fixture::OpenImage(kLetter, path_, &d, faults), 0u);
        ASSERT_EQ(CheckHPFS(&d), 0u);
        ASSERT_EQ(d.isHPFS, 1u);
        bitmap_ = BitmapCopy(&d);
    }
    // Tests may have closed the drive already, so this can be a second close.
    void TearDown() override { CloseDrive(&d); }

    uint32_t FnodeOf(const std::string& path) const {
        const ManifestLine* m = manifest_.Before(path);
        return m ? m->fnode : 0;
    }
    UneraseOutcome Back(const std::string& path) {
        uint32_t sector = FnodeOf(path);
        EXPECT_NE(sector, 0u) << path;
        // The same copy goes into successive calls, so a later undelete sees the sectors an
        // earlier one took.
        return UneraseAt(&d, sector, &bitmap_);
    }
    // The file is at `path` again with its old size and contents.
    void ExpectRestored(const std::string& path) {
        const ManifestLine* m = manifest_.Before(path);
        ASSERT_NE(m, nullptr) << path;
        Found f = Lookup(&d, path);
        ASSERT_TRUE(f.ok) << path << " is not listed";
        // The same fnode sector shows that the old file was entered again, not another one under
        // its name.
        EXPECT_EQ(f.fnode, m->fnode) << path;
        if (m->dir) {
            EXPECT_TRUE(f.entry.Attributes & hpfs::kAttrDirectory) << path;
            return;
        }
        EXPECT_EQ(f.entry.FileSize, m->size) << path;
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(FileBytes(&d, f.fnode, &bytes)) << path;
        EXPECT_EQ(Md5(bytes), m->md5) << path;
    }
    // Reads the image file directly, not through the drive, so before and after can be compared
    // byte for byte.
    std::vector<uint8_t> Image() const {
        std::ifstream in(path_, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    std::string path_;
    Manifest manifest_;
    std::vector<uint8_t> bitmap_;
    DriveRecord d{};
};

}  // namespace undeletetest
