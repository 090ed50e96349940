// Sharing and locking between processes: an exclusive open or a lock in
// one process keeps another out.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "drive/drive_facts.h"
#include "drive/ruddock.h"
#include "drive_fixture.h"
#include "platform/drivetable.h"

using namespace testsupport;

namespace {

// Runs `body` in a child process and returns what it returned.
template <typename F>
int InChild(F body) {
    pid_t pid = fork();
    if (pid == 0) {
        int rc = body();
        _exit(rc & 0xFF);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int OpenInChild(uint32_t openMode, bool lock) {
    return InChild([=] {
        DriveRecord c{};
        c.letter = 'X';
        c.openMode = openMode;
        uint32_t rc = OpenDrive(&c);
        if (rc == 0 && lock) rc = LockDrive(&c) ? 200 : 0;
        CloseDrive(&c);
        return int(rc);
    });
}

class LockTest : public DriveTest {
protected:
    void SetUp() override {
        DriveTest::SetUp();
        ASSERT_TRUE(MakeImage("lock.img", 100));
    }
};

TEST_F(LockTest, ALockKeepsOthersOutAnOpenDoesNot) {
    ASSERT_EQ(BindAndOpen(&d, 'X', "lock.img", "", kOpenModeExclusive), 0u);
    EXPECT_EQ(OpenInChild(kOpenModeShared, false), 0);
    EXPECT_EQ(OpenInChild(kOpenModeExclusive, false), 0);
    ASSERT_EQ(LockDrive(&d), 0u);
    EXPECT_EQ(LockDrive(&d), 0u);  // already held
    EXPECT_EQ(OpenInChild(kOpenModeReadOnly, false), 32);
    EXPECT_EQ(OpenInChild(kOpenModeExclusive, false), 32);
    ASSERT_EQ(UnlockDrive(&d), 0u);
    EXPECT_EQ(UnlockDrive(&d), 0u);
    EXPECT_EQ(OpenInChild(kOpenModeReadOnly, false), 0);
    ASSERT_EQ(LockDrive(&d), 0u);
    CloseDrive(&d);  // closing releases the lock
    EXPECT_EQ(OpenInChild(kOpenModeExclusive, true), 0);
}

TEST_F(LockTest, AnotherProcessCannotLockWhileWeHaveItOpen) {
    ASSERT_EQ(BindAndOpen(&d, 'X', "lock.img", "", kOpenModeShared), 0u);
    EXPECT_EQ(OpenInChild(kOpenModeExclusive, true), 200);  // opens, cannot lock
}

TEST_F(LockTest, LockFailsWhileAnotherProcessHasTheDriveOpen) {
    ASSERT_EQ(BindAndOpen(&d, 'X', "lock.img", "", kOpenModeShared), 0u);
    int toChild[2], toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    pid_t pid = fork();
    if (pid == 0) {
        DriveRecord c{};
        c.letter = 'X';
        c.openMode = kOpenModeShared;
        char r = OpenDrive(&c) == 0 ? 'o' : 'f';
        (void)!write(toParent[1], &r, 1);
        char go;
        (void)!read(toChild[0], &go, 1);
        CloseDrive(&c);
        _exit(0);
    }
    char r = 0;
    ASSERT_EQ(read(toParent[0], &r, 1), 1);
    ASSERT_EQ(r, 'o');
    EXPECT_NE(LockDrive(&d), 0u);  // in use elsewhere
    // The failed lock left our open intact: a third process still cannot
    // lock the drive while we have it open.
    EXPECT_EQ(OpenInChild(kOpenModeExclusive, true), 200);
    char go = 'g';
    ASSERT_EQ(write(toChild[1], &go, 1), 1);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(LockDrive(&d), 0u);
}

TEST_F(LockTest, OperationsOnAClosedRecord) {
    EXPECT_NE(LockDrive(&d), 0u);
    EXPECT_NE(UnlockDrive(&d), 0u);
    EXPECT_EQ(CloseDrive(&d), 0u);
    EXPECT_EQ(CloseDrive(nullptr), 87u);
    EXPECT_EQ(OpenDrive(nullptr), 87u);
}

TEST_F(LockTest, MemoryMediaFollowTheSameRulesInProcess) {
    auto m = MakeMemoryImage("locked", 64);
    ASSERT_EQ(BindAndOpen(&d, 'M', "mem:locked", "", kOpenModeShared), 0u);
    DriveRecord other{};
    other.letter = 'M';
    other.openMode = kOpenModeShared;
    ASSERT_EQ(OpenDrive(&other), 0u);
    EXPECT_NE(LockDrive(&d), 0u);
    CloseDrive(&other);
    EXPECT_EQ(LockDrive(&d), 0u);
    other.openMode = kOpenModeReadOnly;
    EXPECT_EQ(OpenDrive(&other), 32u);
    ASSERT_EQ(UnlockDrive(&d), 0u);
    EXPECT_EQ(OpenDrive(&other), 0u);
    CloseDrive(&other);
    ruddock::RegisterMemoryMedium("locked", nullptr);
}

// A holder that shares with readers of its own process: read-only opens of
// this process get in and read what it wrote, writers and other processes
// stay out, and the sharing ends with the lock.
TEST_F(LockTest, AHolderLetsReadOnlyOpensOfItsOwnProcessIn) {
    ASSERT_EQ(BindAndOpen(&d, 'X', "lock.img", "", kOpenModeExclusive), 0u);
    EXPECT_NE(ruddock::ShareWithReadersInProcess(&d), 0u);  // not locked yet
    ASSERT_EQ(LockDrive(&d), 0u);
    DriveRecord reader{};
    reader.letter = 'X';
    reader.openMode = kOpenModeReadOnly;
    EXPECT_EQ(OpenDrive(&reader), 32u);  // not shared: refused as before
    ASSERT_EQ(ruddock::ShareWithReadersInProcess(&d), 0u);
    ASSERT_EQ(OpenDrive(&reader), 0u);
    uint8_t wrote[512], read[512] = {};
    std::memset(wrote, 0x5A, sizeof wrote);
    int32_t at = 40;
    ASSERT_EQ(SectorIO(&d, &at, wrote, 1, kSectorWrite), 0u);
    at = 40;
    ASSERT_EQ(SectorIO(&reader, &at, read, 1, kSectorRead), 0u);
    EXPECT_EQ(std::memcmp(wrote, read, sizeof read), 0);
    EXPECT_NE(SectorIO(&reader, &at, wrote, 1, kSectorWrite), 0u);
    EXPECT_NE(LockDrive(&reader), 0u);
    DriveRecord writer{};
    writer.letter = 'X';
    writer.openMode = kOpenModeShared;
    EXPECT_EQ(OpenDrive(&writer), 32u);
    EXPECT_EQ(OpenInChild(kOpenModeReadOnly, false), 32);
    EXPECT_EQ(OpenInChild(kOpenModeExclusive, false), 32);
    CloseDrive(&reader);
    // The reader's close leaves the holder's lock in force.
    EXPECT_EQ(OpenInChild(kOpenModeReadOnly, false), 32);
    ASSERT_EQ(UnlockDrive(&d), 0u);
    ASSERT_EQ(LockDrive(&d), 0u);
    EXPECT_EQ(OpenDrive(&reader), 32u);  // the unlock ended the sharing
    CloseDrive(&d);
    EXPECT_EQ(OpenInChild(kOpenModeExclusive, true), 0);
}

TEST_F(LockTest, AHolderOfAMemoryMediumSharesTheSameWay) {
    auto m = MakeMemoryImage("shared", 64);
    ASSERT_EQ(BindAndOpen(&d, 'M', "mem:shared", "", kOpenModeShared), 0u);
    ASSERT_EQ(LockDrive(&d), 0u);
    ASSERT_EQ(ruddock::ShareWithReadersInProcess(&d), 0u);
    DriveRecord reader{};
    reader.letter = 'M';
    reader.openMode = kOpenModeReadOnly;
    ASSERT_EQ(OpenDrive(&reader), 0u);
    CloseDrive(&reader);
    reader.openMode = kOpenModeShared;
    EXPECT_EQ(OpenDrive(&reader), 32u);
    CloseDrive(&d);
    reader.openMode = kOpenModeReadOnly;
    ASSERT_EQ(OpenDrive(&reader), 0u);  // nothing held any more: an ordinary open
    CloseDrive(&reader);
    ruddock::RegisterMemoryMedium("shared", nullptr);
}

// A loop device over an image, when this machine lets us make one.
class LoopDevice {
public:
    explicit LoopDevice(const std::string& image) {
        std::string cmd = "losetup -f --show '" + image + "' 2>/dev/null";
        if (std::FILE* p = ::popen(cmd.c_str(), "r")) {
            char line[256] = {};
            if (std::fgets(line, sizeof line, p)) path_ = line;
            ::pclose(p);
        }
        while (!path_.empty() && (path_.back() == '\n' || path_.back() == ' ')) path_.pop_back();
    }
    ~LoopDevice() {
        // A device left attached would outlive the test on this machine.
        if (!path_.empty() && std::system(("losetup -d '" + path_ + "' 2>/dev/null").c_str()) != 0)
            ADD_FAILURE() << "could not detach " << path_;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

TEST_F(LockTest, BlockDeviceClaimedElsewhereCannotBeLocked) {
    ASSERT_TRUE(MakeImage("dev.img", 4096));
    LoopDevice loop("dev.img");
    if (loop.path().empty()) GTEST_SKIP() << "no loop devices here";
    ASSERT_EQ(BindAndOpen(&d, 'X', loop.path(), "", kOpenModeShared), 0u);
    // An exclusive claim, as a mount makes one.
    int claim = ::open(loop.path().c_str(), O_RDONLY | O_EXCL);
    ASSERT_GE(claim, 0);
    EXPECT_EQ(LockDrive(&d), 108u);
    ::close(claim);
    EXPECT_EQ(LockDrive(&d), 0u);
    // While we hold the lock, nobody else claims the device.
    EXPECT_LT(::open(loop.path().c_str(), O_RDONLY | O_EXCL), 0);
    EXPECT_EQ(UnlockDrive(&d), 0u);
    int again = ::open(loop.path().c_str(), O_RDONLY | O_EXCL);
    EXPECT_GE(again, 0);
    if (again >= 0) ::close(again);
    CloseDrive(&d);
}

}  // namespace
