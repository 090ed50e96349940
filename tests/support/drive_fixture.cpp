/*
 * Gives tests a working directory of their own, disk images or memory media, and drive letters
 * bound to them. The directory is entered first because relative image paths resolve against it.
 * The image helpers act on the file itself in 512-byte sectors, while BindAndOpen goes through the
 * platform's option parser and then OpenDrive.
 */
#include "drive_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "drive/ruddock.h"
#include "platform/drivetable.h"

namespace testsupport {

void EnterTestDirectory() {
    // Kept from the first call, because a later call may start inside the previous test's
    // directory and would nest the new one there.
    static std::string base;
    if (base.empty()) {
        char* cwd = ::getcwd(nullptr, 0);
        base = cwd ? cwd : ".";
        std::free(cwd);
    }
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string dir = base + "/" + (info ? std::string(info->test_suite_name()) + "." + info->name() : "unnamed");
    ::mkdir(dir.c_str(), 0755);
    if (::chdir(dir.c_str()) != 0) ADD_FAILURE() << "cannot enter " << dir;
}

bool MakeImage(const std::string& path, uint64_t sectors) {
    std::remove(path.c_str());
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = true;
    // Writing only the last byte sets the length: 2048 sectors put it at offset 1048575, for
    // 1048576 bytes. With zero sectors the subtraction would wrap, so the file is left empty.
    if (sectors) {
        ok = std::fseek(f, long(sectors * 512 - 1), SEEK_SET) == 0 && std::fputc(0, f) != EOF;
    }
    return std::fclose(f) == 0 && ok;
}

bool WriteImageSectors(const std::string& path, uint64_t sector, const void* data, uint32_t count) {
    // Opening for both in and out keeps the existing contents and fails on a missing file; out
    // alone would truncate the image.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    if (!f) return false;
    f.seekp(std::streamoff(sector * 512));
    f.write(static_cast<const char*>(data), std::streamsize(count) * 512);
    return bool(f);
}

std::vector<uint8_t> ReadImageSectors(const std::string& path, uint64_t sector, uint32_t count) {
    std::vector<uint8_t> out(size_t(count) * 512);
    std::ifstream f(path, std::ios::binary);
    f.seekg(std::streamoff(sector * 512));
    f.read(reinterpret_cast<char*>(out.data()), std::streamsize(out.size()));
    // A read past the end sets the fail bit, so a partial result is never returned.
    if (!f) out.clear();
    return out;
}

bool Bind(char letter, const std::string& path, const std::string& options) {
    std::string spec = std::string(1, letter) + "=" + path + (options.empty() ? "" : "," + options);
    // Parse through the real option parser, so tests bind as users do.
    std::string drive = "--drive";
    std::string prog = "test";
    char* argv[] = {prog.data(), drive.data(), spec.data(), nullptr};
    char** av = argv;
    int argc = 3;
    // A letter bound before is replaced: "bound twice" is a rule of one
    // command line.
    return platform::ParseDriveOptions(&argc, &av) == platform::ParseResult::Ok;
}

uint32_t BindAndOpen(DriveRecord* drive, char letter, const std::string& path, const std::string& options,
                     uint32_t openMode, uint32_t debugFlags) {
    CloseDrive(drive);  // a record opened before is closed, not leaked
    ClearDriveRecord(drive);
    if (!Bind(letter, path, options)) return 87;
    drive->letter = letter;
    drive->openMode = openMode;
    drive->debugFlags = debugFlags;
    return OpenDrive(drive);
}

bool HaveSfdisk() { return std::system("command -v sfdisk >/dev/null 2>&1") == 0; }

bool Sfdisk(const std::string& path, const std::string& script) {
    std::string cmd = "sfdisk --no-reread --no-tell-kernel -q '" + path + "' >/dev/null 2>&1";
    std::FILE* p = ::popen(cmd.c_str(), "w");
    if (!p) return false;
    std::fputs(script.c_str(), p);
    // pclose ends the script's input and waits for the command. A missing sfdisk shows up here, as
    // popen only starts the shell.
    return ::pclose(p) == 0;
}

std::shared_ptr<ruddock::MemoryMedium> MakeMemoryImage(const std::string& name, uint64_t sectors) {
    auto m = std::make_shared<ruddock::MemoryMedium>(sectors * 512);
    ruddock::RegisterMemoryMedium(name, m);
    return m;
}

}  // namespace testsupport
