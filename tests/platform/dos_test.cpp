// The control program stand-ins: files with the system's actions, share
// modes and error numbers; drives; time, memory; the exit list and the
// ending signals.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

#include "platform/doscalls.h"
#include "platform/drivetable.h"

namespace {

constexpr uint32_t kDenyWrite = OPEN_SHARE_DENYWRITE;
constexpr uint32_t kDenyAll = OPEN_SHARE_DENYREADWRITE;
constexpr uint32_t kDenyNone = OPEN_SHARE_DENYNONE;

// Truncates a file that is already there. The temporary stream is closed at the end of the
// statement, so the content is on file before the next call looks at it.
void MakeFile(const std::string& name, const std::string& content) {
    std::ofstream(name, std::ios::binary) << content;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string Content(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives -1 when stat fails, which the open cases use to say that no file was left behind.
off_t SizeOf(const std::string& name) {
    struct stat st;
    return stat(name.c_str(), &st) == 0 ? st.st_size : -1;
}

// Each test works in a fresh directory of its own.
class DosFiles : public ::testing::Test {
protected:
    // mkdtemp writes the generated name over the X's, so the template has to be a writable array.
    // A failed assertion here keeps the test body from running.
    void SetUp() override {
        char tmpl[] = "dosXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    void TearDown() override {
        // dir_ is relative to the parent directory, so the step up has to come before the removal.
        ASSERT_EQ(chdir(".."), 0);
        // Some tests leave read-only files behind; write permission is given back before the tree
        // is removed.
        std::string cmd = "chmod -R u+w " + dir_ + " && rm -rf " + dir_;
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    // Opens with normal attributes and no extended attributes. The caller may leave out the
    // action; the local variable then takes it, so that DosOpen still gets a valid pointer.
    uint32_t Open(const char* name, uint32_t flags, uint32_t mode, uint32_t* handle,
                  uint32_t* action = nullptr, uint32_t size = 0) {
        uint32_t a = 0;
        return DosOpen(name, handle, action ? action : &a, size, FILE_NORMAL, flags, mode,
                       nullptr);
    }

    std::string dir_;
};

// The cases share one directory and run in order. Each passes an initial size of 10240, but only
// the created file takes it: "old" keeps its 8 bytes even when it is opened successfully.
TEST_F(DosFiles, OpenActionsAndErrors) {
    MakeFile("old", "contents");
    ASSERT_EQ(mkdir("sub", 0755), 0);
    MakeFile("locked", "x");
    chmod("locked", 0444);
    // 300 characters exceed the usual limit of 255 for one name, so the error concerns the name's
    // length and not a missing file.
    const std::string longName(300, 'n');

    struct Case {
        std::string name;
        uint32_t flags, mode;
        uint32_t rc, action;
        off_t sizeAfter;  // -1: no such file afterwards; -2: not looked at
    } cases[] = {
        {"missing", OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW, OPEN_ACCESS_READONLY,
         ERROR_OPEN_FAILED, 0, -1},
        {"new", OPEN_ACTION_FAIL_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW, OPEN_ACCESS_READWRITE,
         NO_ERROR, FILE_CREATED, 10240},
        {"old", OPEN_ACTION_FAIL_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW, OPEN_ACCESS_READWRITE,
         ERROR_OPEN_FAILED, 0, 8},
        {"old", OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW, OPEN_ACCESS_READONLY,
         NO_ERROR, FILE_EXISTED, 8},
        {"nodir/file", OPEN_ACTION_FAIL_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW,
         OPEN_ACCESS_READWRITE, ERROR_PATH_NOT_FOUND, 0, -2},
        {"nodir/file", OPEN_ACTION_OPEN_IF_EXISTS, OPEN_ACCESS_READONLY, ERROR_PATH_NOT_FOUND,
         0, -2},
        {"sub", OPEN_ACTION_OPEN_IF_EXISTS, OPEN_ACCESS_READONLY, ERROR_ACCESS_DENIED, 0, -2},
        {longName, OPEN_ACTION_CREATE_IF_NEW, OPEN_ACCESS_READWRITE,
         ERROR_FILENAME_EXCED_RANGE, 0, -2},
        {"locked", OPEN_ACTION_OPEN_IF_EXISTS, OPEN_ACCESS_READWRITE, ERROR_ACCESS_DENIED, 0, 1},
        {"locked", OPEN_ACTION_OPEN_IF_EXISTS, OPEN_ACCESS_READONLY, NO_ERROR, FILE_EXISTED, 1},
        {"", OPEN_ACTION_OPEN_IF_EXISTS, OPEN_ACCESS_READONLY, ERROR_FILE_NOT_FOUND, 0, -2},
        {"old", OPEN_ACTION_OPEN_IF_EXISTS, 0x7, ERROR_INVALID_PARAMETER, 0, 8},
    };
    for (const Case& c : cases) {
        uint32_t handle = 0, action = 0;
        // Denying nothing to others keeps share modes out of these results. In the last case 0x7
        // fills the access bits with a value that is none of the three access modes.
        EXPECT_EQ(Open(c.name.c_str(), c.flags, c.mode | kDenyNone, &handle, &action, 10240),
                  c.rc)
            << c.name << " flags " << c.flags;
        // The action is compared on success only; the 0 in the failing rows is a filler. Closing
        // at once keeps a handle from disturbing the next case on the same file.
        if (c.rc == NO_ERROR) {
            EXPECT_EQ(action, c.action) << c.name;
            EXPECT_EQ(DosClose(handle), NO_ERROR);
        }
        if (c.sizeAfter != -2) {
            EXPECT_EQ(SizeOf(c.name), c.sizeAfter) << c.name;
        }
    }
}

// A file of 5000 bytes is replaced with an initial size of 100, so both the old length and the old
// bytes must be gone.
TEST_F(DosFiles, ReplaceGivesTheInitialSizeAndTransfersAreWhole) {
    MakeFile("f", std::string(5000, 'a'));
    uint32_t h = 0, action = 0;
    ASSERT_EQ(Open("f", OPEN_ACTION_REPLACE_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW,
                   OPEN_ACCESS_READWRITE | kDenyAll, &h, &action, 100),
              NO_ERROR);
    EXPECT_EQ(action, FILE_TRUNCATED);
    uint64_t size = 0;
    EXPECT_EQ(DosQueryFileSize(h, &size), NO_ERROR);
    EXPECT_EQ(size, 100u);
    uint32_t n = 0;
    EXPECT_EQ(DosWrite(h, "hello", 5, &n), NO_ERROR);
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(DosClose(h), NO_ERROR);
    EXPECT_EQ(DosClose(h), ERROR_INVALID_HANDLE);
    // The sixth byte would still be 'a' if the old content had survived; it has to be zero behind
    // the 5 bytes written.
    EXPECT_EQ(Content("f").substr(0, 6), std::string("hello") + '\0');

    ASSERT_EQ(Open("f", OPEN_ACTION_OPEN_IF_EXISTS, OPEN_ACCESS_READONLY | kDenyNone, &h),
              NO_ERROR);
    char buf[300];
    // 300 bytes are asked for and 100 exist: a read that meets the end of the file succeeds and
    // reports the shorter count.
    EXPECT_EQ(DosRead(h, buf, sizeof buf, &n), NO_ERROR);
    EXPECT_EQ(n, 100u);  // the end of the file
    EXPECT_EQ(DosWrite(h, "x", 1, &n), ERROR_ACCESS_DENIED);
    EXPECT_EQ(DosClose(h), NO_ERROR);
    EXPECT_EQ(DosRead(12345, buf, 1, &n), ERROR_INVALID_HANDLE);
}

// Sharing is checked in both directions. In the first row the second open wants an access the
// first one denies; in the fourth the second denies an access the first already holds. Either is a
// violation, whichever open came first.
TEST_F(DosFiles, ShareModesHoldBetweenOpens) {
    MakeFile("f", "data");
    struct Case {
        uint32_t firstMode, secondMode, rc;
    } cases[] = {
        {OPEN_ACCESS_READONLY | kDenyWrite, OPEN_ACCESS_READWRITE | kDenyNone,
         ERROR_SHARING_VIOLATION},
        {OPEN_ACCESS_READONLY | kDenyWrite, OPEN_ACCESS_READONLY | kDenyNone, NO_ERROR},
        {OPEN_ACCESS_READWRITE | kDenyAll, OPEN_ACCESS_READONLY | kDenyNone,
         ERROR_SHARING_VIOLATION},
        {OPEN_ACCESS_READWRITE | kDenyNone, OPEN_ACCESS_READONLY | kDenyWrite,
         ERROR_SHARING_VIOLATION},
        {OPEN_ACCESS_WRITEONLY | kDenyNone, OPEN_ACCESS_READONLY | kDenyWrite,
         ERROR_SHARING_VIOLATION},
        {OPEN_ACCESS_READONLY | OPEN_SHARE_DENYREAD, OPEN_ACCESS_READONLY | kDenyNone,
         ERROR_SHARING_VIOLATION},
        {OPEN_ACCESS_READONLY | kDenyNone, OPEN_ACCESS_READWRITE | kDenyNone, NO_ERROR},
    };
    for (const Case& c : cases) {
        uint32_t first = 0, second = 0;
        ASSERT_EQ(Open("f", OPEN_ACTION_OPEN_IF_EXISTS, c.firstMode, &first), NO_ERROR);
        EXPECT_EQ(Open("f", OPEN_ACTION_OPEN_IF_EXISTS, c.secondMode, &second), c.rc)
            << std::hex << c.firstMode << " then " << c.secondMode;
        // A second open that succeeded is closed here, so that the first handle alone is what
        // blocks the delete and the move below.
        if (c.rc == NO_ERROR) DosClose(second);
        // Held open: neither deleted nor moved.
        EXPECT_EQ(DosDelete("f"), ERROR_SHARING_VIOLATION);
        EXPECT_EQ(DosMove("f", "g"), ERROR_SHARING_VIOLATION);
        // The same second mode must succeed afterwards, which shows that the refusal came from the
        // first handle and that closing it gives up its share mode.
        DosClose(first);
        // Closed: the second open goes through.
        ASSERT_EQ(Open("f", OPEN_ACTION_OPEN_IF_EXISTS, c.secondMode, &second), NO_ERROR);
        DosClose(second);
    }
}

// The share mode has to hold across processes, not just within one table of handles. One pipe
// tells the parent how the child's open went, the other keeps the child alive, with the file open,
// until the parent has made its attempts.
TEST_F(DosFiles, AnotherProcessDenyingWriteIsASharingViolation) {
    MakeFile("f", "data");
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        uint32_t h = 0, a = 0;
        uint32_t rc = DosOpen("f", &h, &a, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS,
                              OPEN_ACCESS_READONLY | kDenyWrite, nullptr);
        // The outcome is sent as a letter because a failed assertion in the child would not reach
        // the parent's test result.
        char c = rc == NO_ERROR ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        (void)!read(release[0], &c, 1);
        // _exit ends the child without running exit handlers or going on with the parent's
        // remaining tests.
        _exit(0);
    }
    char c = 0;
    // Blocks until the child has tried its open; without this wait the parent could open the file
    // first and see no conflict.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    uint32_t h = 0;
    EXPECT_EQ(Open("f", OPEN_ACTION_OPEN_IF_EXISTS, OPEN_ACCESS_READWRITE | kDenyNone, &h),
              ERROR_SHARING_VIOLATION);
    EXPECT_EQ(Open("f", OPEN_ACTION_OPEN_IF_EXISTS, OPEN_ACCESS_READONLY | kDenyNone, &h),
              NO_ERROR);
    DosClose(h);
    (void)!write(release[1], "x", 1);
    int status = 0;
    // The child never closes its handle, so the last open may only be tried once the process has
    // ended and its hold on the file is gone.
    waitpid(child, &status, 0);
    EXPECT_EQ(Open("f", OPEN_ACTION_OPEN_IF_EXISTS, OPEN_ACCESS_READWRITE | kDenyNone, &h),
              NO_ERROR);
    DosClose(h);
}

// The order of the cases matters: the first "f" removes the file and the second finds it missing.
TEST_F(DosFiles, DeleteErrors) {
    MakeFile("f", "x");
    MakeFile("ro", "x");
    chmod("ro", 0444);
    ASSERT_EQ(mkdir("d", 0755), 0);
    struct Case {
        const char* name;
        uint32_t rc;
    } cases[] = {
        {"missing", ERROR_FILE_NOT_FOUND}, {"nodir/f", ERROR_PATH_NOT_FOUND},
        {"d", ERROR_ACCESS_DENIED},        {"ro", ERROR_ACCESS_DENIED},
        {"f", NO_ERROR},                   {"f", ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DosDelete(c.name), c.rc) << c.name;
        // After a successful delete nothing is left for the forced one. Where the delete failed,
        // the forced one must fail with the same error, so it does not get past a directory or a
        // read-only file either.
        EXPECT_EQ(DosForceDelete(c.name), c.rc == NO_ERROR ? ERROR_FILE_NOT_FOUND : c.rc);
    }
    EXPECT_EQ(SizeOf("ro"), 1);
}

TEST_F(DosFiles, CopyKeepsTimesAndReplacesOnlyWhenAsked) {
    MakeFile("src", "source data");
    // The first time is the last access, the second the last write. Both lie far in the past, so a
    // copy stamped with the current time would be noticed.
    timespec old[2] = {{1000000000, 0}, {1100000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, "src", old, 0), 0);
    MakeFile("dst", "older");

    // Without DCPY_EXISTING an existing target is refused and keeps its content; with it the
    // target is replaced.
    EXPECT_EQ(DosCopy("src", "dst", 0), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Content("dst"), "older");
    EXPECT_EQ(DosCopy("src", "dst", DCPY_EXISTING), NO_ERROR);
    EXPECT_EQ(Content("dst"), "source data");
    // Copying a file onto itself must fail before the target is truncated, as that would destroy
    // the source.
    EXPECT_EQ(DosCopy("src", "src", DCPY_EXISTING), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(Content("src"), "source data");
    EXPECT_EQ(DosCopy("missing", "x", 0), ERROR_FILE_NOT_FOUND);

    // The two files read the same status, the copy's dates included.
    uint32_t hs = 0, hd = 0;
    ASSERT_EQ(Open("src", OPEN_ACTION_OPEN_IF_EXISTS, OPEN_ACCESS_READONLY | kDenyNone, &hs),
              NO_ERROR);
    ASSERT_EQ(Open("dst", OPEN_ACTION_OPEN_IF_EXISTS, OPEN_ACCESS_READWRITE | kDenyNone, &hd),
              NO_ERROR);
    // Both structures start zeroed, so the memcmp below does not trip over bytes that the query
    // leaves unwritten.
    FILESTATUS4 a{}, b{};
    ASSERT_EQ(DosQueryFileInfo(hs, FIL_QUERYEASIZE, &a, sizeof a), NO_ERROR);
    ASSERT_EQ(DosQueryFileInfo(hd, FIL_QUERYEASIZE, &b, sizeof b), NO_ERROR);
    EXPECT_EQ(memcmp(&a, &b, sizeof a), 0);
    EXPECT_EQ(a.cbFile, 11u);
    // The creation date is reported equal to the date of the last write, for the original as well
    // as for the copy.
    EXPECT_EQ(a.fdateLastWrite.value, a.fdateCreation.value);
    // 24 bytes are too few for this level, which fills a FILESTATUS4.
    EXPECT_EQ(DosQueryFileInfo(hs, FIL_QUERYEASIZE, &a, 24), ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(DosQueryFileInfo(hs, 7, &a, sizeof a), ERROR_INVALID_LEVEL);

    // Setting the status: times and the read-only attribute.
    FILESTATUS3 s{};
    // Relies on FILESTATUS4 beginning with the fields of FILESTATUS3, so that copying the leading
    // bytes carries the dates and times over.
    memcpy(&s, &a, sizeof s);
    s.attrFile = FILE_READONLY;
    // Works through the handle opened for reading and writing. The read-only attribute set here is
    // what makes the DosDelete at the end fail, after both handles are closed.
    EXPECT_EQ(DosSetFileInfo(hd, FIL_STANDARD, &s, sizeof s), NO_ERROR);
    ASSERT_EQ(DosQueryFileInfo(hd, FIL_STANDARD, &b, sizeof(FILESTATUS3)), NO_ERROR);
    EXPECT_EQ(b.attrFile, uint32_t(FILE_READONLY));
    EXPECT_EQ(b.fdateLastWrite.value, a.fdateLastWrite.value);
    EXPECT_EQ(b.ftimeLastWrite.value, a.ftimeLastWrite.value);
    DosClose(hs);
    DosClose(hd);
    EXPECT_EQ(DosDelete("dst"), ERROR_ACCESS_DENIED);
}

// A refused move leaves both files alone: "a" must still be there for the move to "c", and is
// missing only after that one.
TEST_F(DosFiles, MoveNeverReplaces) {
    MakeFile("a", "A");
    MakeFile("b", "B");
    EXPECT_EQ(DosMove("a", "b"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Content("b"), "B");
    EXPECT_EQ(DosMove("a", "c"), NO_ERROR);
    EXPECT_EQ(Content("c"), "A");
    EXPECT_EQ(DosMove("a", "d"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(DosMove("c", "nodir/c"), ERROR_PATH_NOT_FOUND);
}

// Drive numbers count from 1 for A, while the map uses bit 0 for A: D is number 4 and bit 3.
TEST(DosDrives, OnlyBoundDrivesExist) {
    platform::ClearDrives();
    platform::DriveBinding d;
    d.letter = 'D';
    d.path = "/nonexistent.img";
    platform::BindDrive(d);

    uint32_t current = 0, map = 0;
    ASSERT_EQ(DosQueryCurrentDisk(&current, &map), NO_ERROR);
    EXPECT_EQ(current, 3u);
    // The current drive C has its bit set although nothing is bound to it, and DosQueryFSAttach
    // still refuses it. Once D is the current drive, only bit 3 is left.
    EXPECT_EQ(map, (1u << 2) | (1u << 3));
    EXPECT_EQ(DosQueryFSAttach('D'), NO_ERROR);
    EXPECT_EQ(DosQueryFSAttach('d'), NO_ERROR);
    EXPECT_EQ(DosQueryFSAttach('C'), ERROR_INVALID_DRIVE);
    EXPECT_EQ(DosQueryFSAttach('1'), ERROR_INVALID_DRIVE);
    EXPECT_EQ(DosSetDefaultDisk(5), ERROR_INVALID_DRIVE);
    EXPECT_EQ(DosSetDefaultDisk(4), NO_ERROR);
    ASSERT_EQ(DosQueryCurrentDisk(&current, &map), NO_ERROR);
    EXPECT_EQ(current, 4u);
    EXPECT_EQ(map, 1u << 3);
    EXPECT_EQ(DosSetCurrentDir("/no/such/dir"), ERROR_PATH_NOT_FOUND);
    // Bindings belong to the whole process, so they are cleared for the tests that follow.
    platform::ClearDrives();
}

TEST(DosSystem, TimeAndSysInfoLimits) {
    uint32_t t = 0;
    ASSERT_EQ(DosQuerySysInfo(QSV_TIME_LOW, QSV_TIME_LOW, &t, sizeof t), NO_ERROR);
    // The subtraction is unsigned: a reported time ahead of the clock would wrap to a huge number
    // and fail too, so one comparison covers both sides.
    EXPECT_LE(uint32_t(time(nullptr)) - t, 2u);
    uint32_t two[2] = {};
    // A range of indexes fills one 32-bit value for each, so these two need 8 bytes; the 4 bytes
    // offered next are an overflow.
    ASSERT_EQ(DosQuerySysInfo(QSV_TIME_LOW, QSV_TIME_HIGH, two, sizeof two), NO_ERROR);
    EXPECT_EQ(two[1], 0u);
    EXPECT_EQ(DosQuerySysInfo(QSV_TIME_LOW, QSV_TIME_HIGH, two, 4), ERROR_BUFFER_OVERFLOW);
    // The bad ranges are one that starts below the first index, one whose start lies after its
    // end, and one beyond the last index.
    EXPECT_EQ(DosQuerySysInfo(0, 1, two, sizeof two), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosQuerySysInfo(18, 17, two, sizeof two), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosQuerySysInfo(QSV_MAX + 1, QSV_MAX + 1, two, sizeof two),
              ERROR_INVALID_PARAMETER);
}

TEST(DosSystem, MemoryObjectsAreZeroedAndFreedOnce) {
    void* p = nullptr;
    ASSERT_EQ(DosAllocMem(&p, 18 * 512, PAG_COMMIT | PAG_READ | PAG_WRITE), NO_ERROR);
    auto* bytes = static_cast<uint8_t*>(p);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[18 * 512 - 1], 0);
    // Writes to every one of the 9216 bytes, which shows that the whole object is committed and
    // writable, not just the two ends read above.
    memset(p, 0xF6, 18 * 512);
    EXPECT_EQ(DosFreeMem(p), NO_ERROR);
    // The stale pointer must be recognized and refused rather than freed again.
    EXPECT_EQ(DosFreeMem(p), ERROR_INVALID_ADDRESS);
    EXPECT_EQ(DosAllocMem(&p, 0, PAG_COMMIT), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosError(FERR_DISABLEHARDERR | FERR_DISABLEEXCEPTION), NO_ERROR);
    EXPECT_EQ(DosSetPriority(PRTYS_THREAD, PRTYC_IDLETIME, 0, 0), NO_ERROR);
    EXPECT_EQ(DosSetPriority(PRTYS_THREAD, PRTYC_REGULAR, 0, 0), NO_ERROR);
    // A priority delta runs from -31 to 31, so 40 is out of range even though the class is valid.
    EXPECT_EQ(DosSetPriority(PRTYS_THREAD, PRTYC_REGULAR, 40, 0), ERROR_INVALID_PARAMETER);
}

// The handlers write to stderr because that is the output EXPECT_EXIT compares; the number printed
// is the reason for the ending.
void First(uint32_t reason) { fprintf(stderr, "first %u\n", reason); }
void Second(uint32_t reason) { fprintf(stderr, "second %u\n", reason); }
void Early(uint32_t reason) { fprintf(stderr, "early %u\n", reason); }

// Each block runs in a child process, so handlers added in one reach neither the next block nor
// the test process itself.
TEST(DosExitList, HandlersRunOnceInOrderOnEveryEnding) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Handlers of equal order run last added first, hence Second before First; a higher order byte
    // runs later, although Early was added last. Reason 0 is a normal exit.
    EXPECT_EXIT(
        {
            DosExitList(EXLST_ADD, First);
            DosExitList(EXLST_ADD, Second);
            DosExitList(EXLST_ADD | (0x10 << 8), Early);  // order byte 0x10: after order 0
            exit(3);
        },
        ::testing::ExitedWithCode(3), "second 0\nfirst 0\nearly 0\n");
    // The anchors make this the complete output: the removed handler stays silent, First runs
    // once, and control does not return behind raise. SIGTERM gives reason 3, and the exit code is
    // the one passed to InstallSignalExit.
    EXPECT_EXIT(
        {
            DosExitList(EXLST_ADD, First);
            DosExitList(EXLST_ADD, Second);
            DosExitList(EXLST_REMOVE, Second);
            platform::InstallSignalExit(100);
            raise(SIGTERM);
            fprintf(stderr, "not reached\n");
        },
        ::testing::ExitedWithCode(100), "^first 3\n$");
    // A fault is told apart from a termination request: SIGSEGV gives reason 2 where SIGTERM gave
    // 3.
    EXPECT_EXIT(
        {
            DosExitList(EXLST_ADD, First);
            platform::InstallSignalExit(1);
            raise(SIGSEGV);
        },
        ::testing::ExitedWithCode(1), "^first 2\n$");
    // These calls are made in the test process itself; both are refused, so no handler is left to
    // run when it ends.
    EXPECT_EQ(DosExitList(EXLST_ADD, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosExitList(9, First), ERROR_INVALID_FUNCTION);
}

}  // namespace
