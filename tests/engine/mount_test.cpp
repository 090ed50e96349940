// Mounting: what is refused, what a read-only mount never does, and the
// dirty bit left clean by an unmount, but kept when it was there before.
#include <cerrno>
#include <cstdio>
#include <fstream>

#include "drive/ruddock.h"
#include "engine/engine.h"
#include "ondisk/layout.h"
#include "platform/doscalls.h"
#include "tests/engine/engine_volume.h"

namespace engine_test {
namespace {

// Mounts images in several states and checks the status returned and what an unmount leaves in the
// spare block. SpareStatus and SetSpareStatus work on the image file itself, past the engine, and
// are called here only while nothing is mounted. The fixture supplies the image path and the
// volume pointer v_, which the tests mount and unmount in turn. A table checks the mapping from
// engine status to errno, and a last test takes the same course through the C calls.
uint32_t SpareStatus(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    hpfs::Spareblock spare{};
    f.seekg(hpfs::kSpareblockSector * hpfs::kSectorSize);
    f.read(reinterpret_cast<char*>(&spare), sizeof spare);
    return spare.Status;
}

using Mounting = EngineVolume;

TEST_F(Mounting, ReadWriteMountUnmountLeavesTheVolumeSoundAndClean) {
    uint32_t before = SpareStatus(path_);
    MountIt();
    engine::StatFs fs;
    ASSERT_EQ(v_->StatVolume(&fs), 0u);
    EXPECT_EQ(fs.totalSectors, sectors_);
    EXPECT_GT(fs.freeSectors, sectors_ / 2);
    EXPECT_LT(fs.freeSectors, sectors_);
    EXPECT_GT(fs.dirBandFree, 0u);
    const uint32_t bandFree = fs.dirBandFree;
    ASSERT_EQ(v_->Mkdir("/d"), 0u);
    ASSERT_EQ(v_->StatVolume(&fs), 0u);
    // An empty directory must cost exactly one unit of the directory band.
    EXPECT_EQ(fs.dirBandFree, bandFree - 1);
    ASSERT_EQ(v_->Rmdir("/d"), 0u);
    UnmountIt();
    EXPECT_EQ(SpareStatus(path_), before);
    EXPECT_EQ(Audit(path_), "");
}

// Reads the whole structure and writes it back, so that only Status changes.
void SetSpareStatus(const std::string& path, uint32_t status) {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    hpfs::Spareblock spare{};
    f.seekg(hpfs::kSpareblockSector * hpfs::kSectorSize);
    f.read(reinterpret_cast<char*>(&spare), sizeof spare);
    spare.Status = status;
    // The read has moved the position past the structure, and a stream needs a seek between
    // reading and writing.
    f.seekp(hpfs::kSpareblockSector * hpfs::kSectorSize);
    f.write(reinterpret_cast<const char*>(&spare), sizeof spare);
}

// A volume left dirty by a crash that no check has seen since is not
// changed before the checker has been: it is read, not written. Taken
// read-write all the same, our own clean unmount must not make it look
// checked.
TEST_F(Mounting, ADirtyBitFromBeforeTheMountStaysForTheChecker) {
    // Sets bit 0 and keeps the others, so the final comparison covers the whole word.
    const uint32_t dirty = SpareStatus(path_) | 0x1;
    SetSpareStatus(path_, dirty);
    engine::MountOptions o;
    o.letter = kLetter;
    o.image = path_;
    // Three mounts in order: plain read-write is refused and yields no volume, read-only is
    // accepted, and read-write is accepted once allowDirty is set.
    EXPECT_EQ(engine::Volume::Mount(o, &v_), engine::kEngineDirty);
    EXPECT_FALSE(v_);
    EXPECT_EQ(engine::ErrnoOf(engine::kEngineDirty), EUCLEAN);
    o.readOnly = true;
    ASSERT_EQ(engine::Volume::Mount(o, &v_), 0u);
    ASSERT_EQ(v_->Unmount(), 0u);
    v_.reset();
    o.readOnly = false;
    o.allowDirty = true;
    ASSERT_EQ(engine::Volume::Mount(o, &v_), 0u);
    // A real change, so the unmount that follows has had something to write and still must leave
    // the bit set.
    ASSERT_EQ(v_->Mkdir("/d"), 0u);
    UnmountIt();
    EXPECT_EQ(SpareStatus(path_), dirty);
}

TEST_F(Mounting, RefusesWhatIsNoHpfsVolume) {
    {
        // The inner block closes the stream, so the zeroed superblock is in the file before Mount
        // reads it.
        std::fstream f(path_, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(hpfs::kSuperblockSector * hpfs::kSectorSize);
        char zero[512] = {};
        f.write(zero, sizeof zero);
    }
    engine::MountOptions o;
    o.letter = kLetter;
    o.image = path_;
    EXPECT_EQ(engine::Volume::Mount(o, &v_), engine::kEngineDamaged);
    EXPECT_FALSE(v_);
    // Unlike the dirty bit, a missing superblock is not excused by mounting read-only.
    o.readOnly = true;
    EXPECT_EQ(engine::Volume::Mount(o, &v_), engine::kEngineDamaged);
}

// Several statuses may share one errno: two give ENOENT and two give EIO, so the mapping cannot be
// turned round.
TEST(EngineStatus, MapsToErrno) {
    struct Case {
        uint32_t status;
        int errnoValue;
    } cases[] = {{0, 0},
                 {ERROR_FILE_NOT_FOUND, ENOENT},
                 {ERROR_PATH_NOT_FOUND, ENOENT},
                 {ERROR_ACCESS_DENIED, EACCES},
                 {ERROR_DISK_FULL, ENOSPC},
                 {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
                 {ERROR_WRITE_PROTECT, EROFS},
                 {engine::kEngineExists, EEXIST},
                 {engine::kEngineDirNotEmpty, ENOTEMPTY},
                 {engine::kEngineNotDirectory, ENOTDIR},
                 {engine::kEngineNotSupported, ENOSYS},
                 {engine::kEngineDamaged, EIO},
                 {ERROR_CRC, EIO}};
    for (const Case& c : cases) EXPECT_EQ(engine::ErrnoOf(c.status), c.errnoValue) << c.status;
}

}  // namespace
}  // namespace engine_test

namespace engine_test {
namespace {

TEST_F(Mounting, TheCCallsMountSyncAndUnmount) {
    ::EngineVolume* v = nullptr;  // the C calls' volume, not the fixture
    ASSERT_EQ(EngineMount(kLetter, path_.c_str(), 0, 0, &v), 0u);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(EngineSync(v), 0u);
    EXPECT_EQ(EngineUnmount(&v), 0u);
    EXPECT_EQ(v, nullptr);
    // The first unmount set the pointer to null, and a second call on it must return an error
    // rather than fail in another way.
    EXPECT_EQ(EngineUnmount(&v), uint32_t(ERROR_INVALID_HANDLE));
    EXPECT_EQ(EngineMount(kLetter, "/nonexistent/image", 0, 1, &v), uint32_t(ERROR_NOT_READY));
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(EngineErrno(ERROR_DISK_FULL), ENOSPC);
    EXPECT_EQ(Audit(path_, &base_), "");
}

}  // namespace
}  // namespace engine_test
