// Drives bound with mount=DIR: names mapped onto DIR case-insensitively,
// nothing reached outside it, copies written in place, times kept.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/doscalls.h"
#include "platform/drivetable.h"

namespace {

// Reads a host file directly, past the platform layer, so a check built on it can't share a
// mistake with the calls under test. A file that can't be opened gives an empty string.
std::string Content(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives each case a fresh directory and makes it the working directory, so the relative mount
// "vol" and the host paths in the checks mean the same place. "vol" is what M: shows; "outside" is
// its sibling, which M: must not reach.
class MountedDrive : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this has to be a writable array.
        char tmpl[] = "mntXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        mkdir("vol", 0755);
        mkdir("vol/Sub", 0755);
        mkdir("outside", 0755);
        std::ofstream("vol/Sub/File.TXT") << "inside";
        std::ofstream("outside/secret") << "outside";
        platform::DriveBinding b;
        b.letter = 'M';
        b.path = "disk.img";
        b.mountDir = "vol";
        platform::BindDrive(b);
    }
    void TearDown() override {
        platform::ClearDrives();
        // dir_ is relative to the parent directory, so the step up must come before the removal.
        ASSERT_EQ(chdir(".."), 0);
        std::string cmd = "rm -rf " + dir_;
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // Returns the open's error and leaves text as it was in that case. It makes one read of at
    // most 64 bytes, so it suits only short files.
    uint32_t Read(const char* name, std::string* text) {
        uint32_t h = 0, action = 0;
        uint32_t rc = DosOpen(name, &h, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS,
                              OPEN_SHARE_DENYNONE | OPEN_ACCESS_READONLY, nullptr);
        if (rc) return rc;
        char buf[64];
        uint32_t got = 0;
        DosRead(h, buf, sizeof buf, &got);
        text->assign(buf, got);
        DosClose(h);
        return 0;
    }
    std::string dir_;
};

TEST_F(MountedDrive, NamesMatchInAnyCase) {
    std::string text;
    EXPECT_EQ(Read("M:\\SUB\\file.txt", &text), 0u);
    EXPECT_EQ(text, "inside");
    EXPECT_EQ(Read("m:/sub/FILE.TXT", &text), 0u);
    // "." drops out and ".." takes back "Sub", which leaves \sub\File.TXT to be matched.
    EXPECT_EQ(Read("M:\\Sub\\.\\..\\sub\\File.TXT", &text), 0u);
    // Relative names start from the drive's current directory.
    ASSERT_EQ(DosSetDefaultDisk(13), 0u);
    // Disk 13 is M, counting A as 1. With \Sub current there, the bare name below finds
    // vol/Sub/File.TXT.
    ASSERT_EQ(DosSetCurrentDir("M:\\SUB"), 0u);
    EXPECT_EQ(Read("file.txt", &text), 0u);
    // A leading backslash without a letter starts at the root of the current drive, not at its
    // current directory.
    EXPECT_EQ(Read("\\Sub\\FILE.txt", &text), 0u);
    // A new file keeps the case it is given; its directory is matched.
    uint32_t h = 0, action = 0;
    ASSERT_EQ(DosOpen("M:\\sub\\New.Txt", &h, &action, 10, FILE_NORMAL, OPEN_ACTION_CREATE_IF_NEW,
                      OPEN_ACCESS_READWRITE, nullptr), 0u);
    DosClose(h);
    struct stat st;
    // The host's stat is asked for the exact spelling: the directory typed as "sub" must have led
    // to the existing "Sub", and "New.Txt" must have kept its capitals.
    EXPECT_EQ(stat("vol/Sub/New.Txt", &st), 0);
    EXPECT_EQ(st.st_size, 10);
    // The source is found in any case, while the new name is stored as typed.
    EXPECT_EQ(DosMove("M:\\SUB\\NEW.TXT", "M:\\sub\\Renamed"), 0u);
    EXPECT_EQ(stat("vol/Sub/Renamed", &st), 0);
    EXPECT_EQ(DosForceDelete("M:\\SUB\\RENAMED"), 0u);
    EXPECT_NE(stat("vol/Sub/Renamed", &st), 0);
    EXPECT_EQ(DosSetDefaultDisk(3), ERROR_INVALID_DRIVE);  // C: is not bound here
}

TEST_F(MountedDrive, NothingOutsideTheMount) {
    std::string text;
    EXPECT_EQ(Read("M:\\..\\outside\\secret", &text), ERROR_PATH_NOT_FOUND);
    // The first ".." returns to the root and the second would leave it, so going down first
    // doesn't help.
    EXPECT_EQ(Read("M:\\Sub\\..\\..\\outside\\secret", &text), ERROR_PATH_NOT_FOUND);
    // A link's target counts from the directory holding the link, hence one ".." here and two for
    // the link in Sub. Both lead to things that exist, so the refusals below don't come from
    // dangling links.
    ASSERT_EQ(symlink("../outside", "vol/away"), 0);
    ASSERT_EQ(symlink("../../outside/secret", "vol/Sub/link"), 0);
    EXPECT_EQ(Read("M:\\away\\secret", &text), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Read("M:\\Sub\\link", &text), ERROR_ACCESS_DENIED);
    EXPECT_EQ(DosForceDelete("M:\\Sub\\link"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(DosSetCurrentDir("M:\\away"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Content("outside/secret"), "outside");
    // A directory that is no mount of the device: not a local drive.
    EXPECT_EQ(DosQueryFSAttach('M'), ERROR_INVALID_DRIVE);
}

TEST_F(MountedDrive, CopiesInPlaceToStableStorage) {
    // The target made beforehand with a larger size, as a temporary file is.
    uint32_t h = 0, action = 0;
    // The target starts with 4096 bytes and the source has 6, so the copy must also shorten the
    // file, or old bytes would follow "inside".
    ASSERT_EQ(DosOpen("M:\\Sub\\100000", &h, &action, 4096, FILE_NORMAL, OPEN_ACTION_CREATE_IF_NEW,
                      OPEN_ACCESS_READWRITE, nullptr), 0u);
    DosClose(h);
    struct stat before;
    ASSERT_EQ(stat("vol/Sub/100000", &before), 0);
    ASSERT_EQ(DosCopy("M:\\SUB\\FILE.TXT", "M:\\SUB\\100000", DCPY_EXISTING), 0u);
    struct stat after;
    ASSERT_EQ(stat("vol/Sub/100000", &after), 0);
    // An equal inode number shows that the target wasn't deleted and made anew.
    EXPECT_EQ(after.st_ino, before.st_ino) << "written over the same file";
    EXPECT_EQ(Content("vol/Sub/100000"), "inside");
    struct stat src;
    ASSERT_EQ(stat("vol/Sub/File.TXT", &src), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, src.st_mtim.tv_sec);
}

TEST_F(MountedDrive, SettingBackQueriedTimesKeepsThemExact) {
    // An odd second, which the packed form cannot hold.
    timespec times[2] = {{1700000001, 0}, {1700000001, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, "vol/Sub/File.TXT", times, 0), 0);
    uint32_t h = 0, action = 0;
    ASSERT_EQ(DosOpen("M:\\Sub\\File.TXT", &h, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS,
                      OPEN_ACCESS_READWRITE, nullptr), 0u);
    FILESTATUS3 fs{};
    ASSERT_EQ(DosQueryFileInfo(h, FIL_STANDARD, &fs, sizeof fs), 0u);
    // The structure goes back just as it was queried. Its packed time stands for 1700000000, so
    // storing it plainly would lose a second; the file must keep 1700000001.
    ASSERT_EQ(DosSetFileInfo(h, FIL_STANDARD, &fs, sizeof fs), 0u);
    ASSERT_EQ(DosResetBuffer(h), 0u);
    DosClose(h);
    struct stat st;
    ASSERT_EQ(stat("vol/Sub/File.TXT", &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1700000001);
}

TEST(MountOption, Parsed) {
    char tmpl[] = "mntoptXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string spec = std::string("X=disk.img,mount=") + tmpl;
    char prog[] = "prog";
    char drive[] = "--drive";
    std::vector<char> s(spec.begin(), spec.end());
    s.push_back(0);
    char* argv[] = {prog, drive, s.data(), nullptr};
    // The parser takes argc and argv by address and may change them, so both are set again before
    // the second call.
    int argc = 3;
    char** av = argv;
    ASSERT_EQ(platform::ParseDriveOptions(&argc, &av), platform::ParseResult::Ok);
    ASSERT_NE(platform::FindDrive('X'), nullptr);
    EXPECT_EQ(platform::FindDrive('X')->mountDir, tmpl);
    // Bindings outlast a call, so X is dropped before the failing spec is tried and before other
    // cases run.
    platform::ClearDrives();
    std::string missing = "Y=disk.img,mount=no-such-directory";
    std::vector<char> m(missing.begin(), missing.end());
    m.push_back(0);
    char* argv2[] = {prog, drive, m.data(), nullptr};
    argc = 3;
    av = argv2;
    testing::internal::CaptureStderr();
    EXPECT_EQ(platform::ParseDriveOptions(&argc, &av), platform::ParseResult::Error);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("mount= needs the directory"), std::string::npos);
    rmdir(tmpl);
}

}  // namespace
