// The platform's file services on a drive bound to an HPFS image and
// attached to the engine: what a program calling DosOpen, DosWrite,
// DosCopy, DosMove, DosDelete, DosQueryFileInfo on "X:\..." names does to
// a volume pelmark made, read back through the same calls and checked.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "drive/ruddock.h"
#include "fsglue/hpfs_drive.h"
#include "platform/doscalls.h"
#include "platform/drivetable.h"

namespace {

// Both cases are spelled out in each action: kOpenExisting fails on a missing name, which is how
// ReadAll can report one, and kCreateNew fails on a name already there instead of overwriting it.
constexpr uint32_t kOpenExisting = OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW;
constexpr uint32_t kCreateNew = OPEN_ACTION_FAIL_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW;
constexpr uint32_t kReadWrite = OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYWRITE;

// Gives each test a freshly formatted volume attached as X: and checks it once the test is over. A
// fatal failure in SetUp skips the test body, but TearDown still runs. A test may detach the drive
// in between, provided it attaches it again and closes its handles, since TearDown expects its own
// detach to succeed.
class HpfsDrive : public ::testing::Test {
protected:
    void SetUp() override {
        // Named after the running test, so tests run side by side in one directory don't share an
        // image.
        image_ = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".img";
        // The rm matters: truncate keeps the contents of an image left by an aborted run, while a
        // new file reads as zeros. The C: given to pelmark exists in that process alone; the
        // binding to X: below belongs to this one.
        std::string cmd = "rm -f " + image_ + " && truncate -s 16M " + image_ + " && printf y | " HPFS_BINARY_DIR
                          "/bin/pelmark --drive C=" + image_ + " C: GLUE > /dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        platform::DriveBinding b;
        b.letter = 'X';
        b.path = image_;
        platform::BindDrive(b);
        ASSERT_EQ(AttachHpfsDrive('X', 0), NO_ERROR) << HpfsDriveMessage();
    }
    void TearDown() override {
        EXPECT_EQ(DetachHpfsDrive('X'), NO_ERROR);
        platform::ClearDrives();
        // The volume the calls left behind passes the check.
        std::string cmd = std::string(HPFS_BINARY_DIR "/tests/bin/checkvolume --drive C=") + image_ +
                          " C: | grep -q '^check 00000 hpfs 1 '";
        // The status of a pipeline is that of its last command, so 0 means grep found the line.
        // The checker opens the image by path in its own process, hence after the detach.
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        std::remove(image_.c_str());
    }

    // The marker for a failed open keeps it apart from an empty file, which gives "". A failing
    // read ends the loop just as the end of the file does, so it shows up as text cut short.
    static std::string ReadAll(const char* name) {
        uint32_t h = 0, a = 0, n = 0;
        if (DosOpen(name, &h, &a, 0, FILE_NORMAL, kOpenExisting, OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE,
                    nullptr))
            return "<cannot open>";
        std::string out;
        char buf[4096];
        while (DosRead(h, buf, sizeof buf, &n) == NO_ERROR && n) out.append(buf, n);
        DosClose(h);
        return out;
    }
    // Returns the first error of open, write and close. The close is made even after a failed
    // write, because an open handle would block the detach in TearDown. The count written isn't
    // compared; a short write shows when the file is read back.
    static uint32_t WriteFile(const char* name, const std::string& data) {
        uint32_t h = 0, a = 0, n = 0;
        if (uint32_t rc = DosOpen(name, &h, &a, 0, FILE_NORMAL, kCreateNew, kReadWrite, nullptr)) return rc;
        uint32_t rc = DosWrite(h, data.data(), uint32_t(data.size()), &n);
        uint32_t closed = DosClose(h);
        return rc ? rc : closed;
    }

    std::string image_;
};

TEST_F(HpfsDrive, FilesAreWrittenReadAndChangedThroughTheServices) {
    std::string data;
    // 26 doesn't divide 512 (the remainder is 18), so a neighbouring sector read in place of the
    // right one changes the text.
    for (int i = 0; i < 50000; ++i) data += char('a' + i % 26);
    ASSERT_EQ(WriteFile("X:\\FIRST.TXT", data), NO_ERROR);
    EXPECT_EQ(ReadAll("x:\\first.txt"), data);
    EXPECT_EQ(WriteFile("X:\\FIRST.TXT", "again"), ERROR_OPEN_FAILED);

    // The initial size reads as zeros; replace gives the new size.
    uint32_t h = 0, action = 0, n = 0;
    ASSERT_EQ(DosOpen("X:\\SIZED", &h, &action, 1000, FILE_NORMAL, kCreateNew, kReadWrite, nullptr), NO_ERROR);
    EXPECT_EQ(action, FILE_CREATED);
    uint64_t size = 0;
    EXPECT_EQ(DosQueryFileSize(h, &size), NO_ERROR);
    EXPECT_EQ(size, 1000u);
    EXPECT_EQ(DosClose(h), NO_ERROR);
    EXPECT_EQ(ReadAll("X:\\SIZED"), std::string(1000, '\0'));
    ASSERT_EQ(DosOpen("X:\\SIZED", &h, &action, 10, FILE_NORMAL,
                      OPEN_ACTION_REPLACE_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW, kReadWrite, nullptr),
              NO_ERROR);
    EXPECT_EQ(action, FILE_TRUNCATED);
    // Thirteen bytes into a file replaced with size 10: the write has to grow it past its initial
    // size.
    EXPECT_EQ(DosWrite(h, "0123456789abc", 13, &n), NO_ERROR);
    EXPECT_EQ(DosClose(h), NO_ERROR);
    EXPECT_EQ(ReadAll("X:\\SIZED"), "0123456789abc");

    // Missing directories, directories, held files.
    EXPECT_EQ(WriteFile("X:\\NODIR\\F", "x"), ERROR_PATH_NOT_FOUND);
    // The handle is held only to make the delete fail; the same delete succeeds after the close.
    ASSERT_EQ(DosOpen("X:\\FIRST.TXT", &h, &action, 0, FILE_NORMAL, kOpenExisting, kReadWrite, nullptr), NO_ERROR);
    EXPECT_EQ(DosDelete("X:\\FIRST.TXT"), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(DosClose(h), NO_ERROR);
    EXPECT_EQ(DosDelete("X:\\NONE"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(DosDelete("X:\\FIRST.TXT"), NO_ERROR);
    EXPECT_EQ(ReadAll("X:\\FIRST.TXT"), "<cannot open>");
}

TEST_F(HpfsDrive, CopyMoveAndInfo) {
    ASSERT_EQ(WriteFile("X:\\A.TXT", "contents of a"), NO_ERROR);
    ASSERT_EQ(DosCopy("X:\\A.TXT", "X:\\B.TXT", 0), NO_ERROR);
    EXPECT_EQ(ReadAll("X:\\B.TXT"), "contents of a");
    EXPECT_EQ(DosCopy("X:\\A.TXT", "X:\\B.TXT", 0), ERROR_ACCESS_DENIED);
    ASSERT_EQ(WriteFile("X:\\C.TXT", "c"), NO_ERROR);
    // The new contents are shorter than the old 13 bytes, so a tail left by the replaced file
    // would show.
    EXPECT_EQ(DosCopy("X:\\C.TXT", "X:\\B.TXT", DCPY_EXISTING), NO_ERROR);
    EXPECT_EQ(ReadAll("X:\\B.TXT"), "c");

    // To and from the host.
    std::ofstream("host-in.txt") << "from the host";
    // The stream above was a temporary, closed at the end of its statement, so the text is in the
    // host file before the copy reads it.
    ASSERT_EQ(DosCopy("host-in.txt", "X:\\HOST.TXT", 0), NO_ERROR);
    EXPECT_EQ(ReadAll("X:\\HOST.TXT"), "from the host");
    // Option 0 doesn't replace a target, so a leftover from an earlier run has to go first.
    std::remove("host-out.txt");
    ASSERT_EQ(DosCopy("X:\\HOST.TXT", "host-out.txt", 0), NO_ERROR);
    std::ifstream in("host-out.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "from the host");
    std::remove("host-in.txt");
    std::remove("host-out.txt");

    EXPECT_EQ(DosMove("X:\\A.TXT", "X:\\B.TXT"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(DosMove("X:\\A.TXT", "X:\\Moved.txt"), NO_ERROR);
    EXPECT_EQ(ReadAll("X:\\MOVED.TXT"), "contents of a");
    EXPECT_EQ(DosMove("X:\\MOVED.TXT", "host.txt"), ERROR_NOT_SAME_DEVICE);

    // Times and the read-only attribute set and read back.
    uint32_t h = 0, action = 0;
    ASSERT_EQ(DosOpen("X:\\MOVED.TXT", &h, &action, 0, FILE_NORMAL, kOpenExisting, kReadWrite, nullptr), NO_ERROR);
    FILESTATUS4 fs{};
    ASSERT_EQ(DosQueryFileInfo(h, FIL_QUERYEASIZE, &fs, sizeof fs), NO_ERROR);
    EXPECT_EQ(fs.cbFile, 13u);
    // An empty attribute list still counts its own 4-byte length field.
    EXPECT_EQ(fs.cbList, 4u);
    // Starts from the values just queried, so the fields not changed below go back as they were
    // read.
    FILESTATUS3 set = fs;
    // Day in bits 0 to 4, month from bit 5, years since 1980 from bit 9: 25 gives 2005.
    set.fdateLastWrite.value = uint16_t(15 | (6 << 5) | (25 << 9));   // 15 June 2005
    // Hours from bit 11, minutes from bit 5: 10:30:00.
    set.ftimeLastWrite.value = uint16_t((10 << 11) | (30 << 5));
    set.attrFile = FILE_READONLY;
    ASSERT_EQ(DosSetFileInfo(h, FIL_STANDARD, &set, sizeof set), NO_ERROR);
    FILESTATUS3 back{};
    ASSERT_EQ(DosQueryFileInfo(h, FIL_STANDARD, &back, sizeof back), NO_ERROR);
    EXPECT_EQ(back.fdateLastWrite.value, set.fdateLastWrite.value);
    EXPECT_EQ(back.ftimeLastWrite.value, set.ftimeLastWrite.value);
    EXPECT_EQ(back.attrFile, uint32_t(FILE_READONLY));
    EXPECT_EQ(DosClose(h), NO_ERROR);
    // The handle is closed by now, so the refusal comes from the read-only attribute and not from
    // sharing.
    EXPECT_EQ(DosDelete("X:\\MOVED.TXT"), ERROR_ACCESS_DENIED);
}

TEST_F(HpfsDrive, CurrentDirectoryOfTheDrive) {
    uint32_t h = 0, action = 0;
    // No directory calls among the services: the engine's own makes one.
    ASSERT_EQ(DetachHpfsDrive('X'), NO_ERROR);
    // The tool changes the image from another process, so the drive stays detached until it is
    // done.
    std::string cmd = std::string(HPFS_BINARY_DIR "/bin/hpfs-mkdir ") + image_ + " /SUB";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ASSERT_EQ(AttachHpfsDrive('X', 0), NO_ERROR) << HpfsDriveMessage();
    EXPECT_EQ(DosSetCurrentDir("X:\\NONE"), ERROR_PATH_NOT_FOUND);
    ASSERT_EQ(DosSetCurrentDir("X:\\sub"), NO_ERROR);
    // No backslash after the colon: the name is resolved from the current directory set above, as
    // the full path in the next check confirms.
    ASSERT_EQ(WriteFile("X:REL.TXT", "relative"), NO_ERROR);
    EXPECT_EQ(ReadAll("X:\\SUB\\REL.TXT"), "relative");
    EXPECT_EQ(DosOpen("X:\\SUB", &h, &action, 0, FILE_NORMAL, kOpenExisting, OPEN_ACCESS_READONLY, nullptr),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(DosQueryFSAttach('X'), NO_ERROR);
    // Detaching with a file open is refused; the close reports, then it goes.
    ASSERT_EQ(DosOpen("X:REL.TXT", &h, &action, 0, FILE_NORMAL, kOpenExisting, OPEN_ACCESS_READONLY, nullptr),
              NO_ERROR);
    EXPECT_EQ(DetachHpfsDrive('X'), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(DosClose(h), NO_ERROR);
}

// Names are the volume's bytes (code page 437 on pelmark's volumes), found
// in another case through the volume's case map: what the programs that
// show names show, and take back.
TEST_F(HpfsDrive, NamesAreTheVolumesBytes) {
    // The literal is split because a hex escape takes every hex digit that follows, and "a" is
    // one.
    ASSERT_EQ(WriteFile("X:\\\x8E" "a", "umlaut"), NO_ERROR);   // Äa
    EXPECT_EQ(ReadAll("X:\\\x84" "A"), "umlaut");              // äA: the same name
    EXPECT_EQ(ReadAll("X:\\\xC3\x84" "a"), "<cannot open>");  // Äa in UTF-8 is two other bytes
    ASSERT_EQ(DetachHpfsDrive('X'), NO_ERROR);
    // The doubled backslash and the single quotes hand the tool the four characters \x84 as text,
    // not the byte itself.
    std::string cmd = std::string(HPFS_BINARY_DIR "/bin/hpfs-get ") + image_ + " '/\\x84a' - | grep -qx umlaut";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    // The listing shows the name in UTF-8 and in the case it was created with.
    cmd = std::string(HPFS_BINARY_DIR "/bin/hpfs-ls ") + image_ + " / | grep -qx '\xC3\x84" "a'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    ASSERT_EQ(AttachHpfsDrive('X', 0), NO_ERROR) << HpfsDriveMessage();
}

TEST(HpfsDriveAttach, RefusedWhereThereIsNoVolume) {
    EXPECT_EQ(AttachHpfsDrive('Q', 0), ERROR_INVALID_DRIVE);
    std::string cmd = "rm -f zeros.img && truncate -s 4M zeros.img";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    platform::DriveBinding b;
    b.letter = 'Q';
    b.path = "zeros.img";
    platform::BindDrive(b);
    EXPECT_EQ(AttachHpfsDrive('Q', 0), ERROR_ACCESS_DENIED);
    EXPECT_NE(std::string(HpfsDriveMessage()).find("not an HPFS volume"), std::string::npos) << HpfsDriveMessage();
    // The refused attach left nothing behind to detach, although the letter is still bound.
    EXPECT_EQ(DetachHpfsDrive('Q'), ERROR_INVALID_DRIVE);
    platform::ClearDrives();
}

}  // namespace
