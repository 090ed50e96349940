/*
 * Creates image files, partitioned by sfdisk if asked, and builds complete HPFS volumes in them.
 * AssembleImage opens a drive, lets AssembleVolume do the work and closes it again. The
 * DriveRecord carries the state between the steps: the boot record is prepared in memory,
 * BuildSystemAreas lays out the structures, and WriteSystemSectors follows once the serial number
 * and label are in place. A failing step ends the build and is reported by number, status and
 * name.
 */
#include "tests/support/volume_fixture.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "assemble/corvane.h"
#include "drive/ruddock.h"
#include "ondisk/layout.h"
#include "hpfs/repair.h"
#include "hpfs/serial_mask.h"
#include "platform/drivetable.h"

namespace volume_fixture {

using namespace hpfs;

namespace {

AssembleResult Fail(int step, int status, const char* what) {
    AssembleResult r;
    r.step = step;
    r.status = status;
    r.what = what;
    return r;
}

// Bytes 62 on: a boot record that does nothing but stop.
constexpr uint8_t kHaltLoop[] = {0xFA, 0xF4, 0xEB, 0xFD};  // cli; hlt; jmp $-1

void PlainBootRecord(DriveRecord* drive) {
    BootRecord& b = drive->obr;
    std::memset(&b, 0, sizeof b);
    // The short jump is 2 bytes long and skips 0x3C (60) more, so it lands at offset 62, where
    // kHaltLoop is copied.
    const uint8_t jump[3] = {0xEB, 0x3C, 0x90};
    std::memcpy(b.Jump, jump, 3);
    std::memcpy(b.OemName, "OS2 20.0", 8);
    b.Bpb = drive->deviceBPB.Bpb;
    // The count goes into the 32-bit field whatever its size, with the 16-bit field zeroed to say
    // so.
    uint32_t sectors = VolumeSectors(drive->deviceBPB);
    b.Bpb.TotalSectors16 = 0;
    b.Bpb.TotalSectors32 = sectors;
    b.DriveNumber = drive->removable ? 0x00 : 0x80;
    b.ExtSignature = kExtSigHPFS;
    std::memcpy(b.FileSystem, "HPFS    ", 8);
    std::memcpy(b.BootCode, kHaltLoop, sizeof kHaltLoop);
    b.BootSignature = kBootSignature;
}

// Runs a program with its arguments; true when it exits 0.
bool Run(const std::vector<std::string>& args, const std::string& input) {
    int in[2];
    if (::pipe(in) != 0) return false;
    pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::close(in[0]);
        ::close(in[1]);
        int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ssize_t left = ssize_t(input.size());
    const char* p = input.data();
    // A pipe may accept only part of the data, so the loop goes on from where the last write
    // stopped.
    while (left > 0) {
        ssize_t n = ::write(in[1], p, size_t(left));
        if (n <= 0) break;
        p += n;
        left -= n;
    }
    ::close(in[1]);
    // The write end is already closed here: a child that reads to end of file would otherwise
    // never exit, and waitpid would hang.
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string FindSfdisk() {
    // The usual places are tried first, since a user's PATH may lack the sbin directories; the
    // bare name leaves the search to execvp.
    for (const char* p : {"/usr/sbin/sfdisk", "/sbin/sfdisk", "/usr/bin/sfdisk"})
        if (::access(p, X_OK) == 0) return p;
    return "sfdisk";
}

}  // namespace

std::string CreateImage(const ImageShape& image) {
    uint64_t sectors = image.volumeSectors;
    // The file must also hold the sectors before the partition: a volume of 20480 starting at 2048
    // needs 22528.
    if (image.partitioned) sectors += image.partitionStart;
    int fd = ::open(image.path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return "cannot create " + image.path;
    bool sized = ::ftruncate(fd, off_t(sectors * kSectorSize)) == 0;
    ::close(fd);
    if (!sized) return "cannot size " + image.path;
    if (!image.partitioned) return "";
    std::string script = "label: dos\nstart=" + std::to_string(image.partitionStart) +
                         ", size=" + std::to_string(image.volumeSectors) + ", type=7\n";
    if (!Run({FindSfdisk(), "--no-reread", "--no-tell-kernel", "-q", image.path}, script))
        return "sfdisk could not label " + image.path;
    return "";
}

uint32_t OpenImage(char letter, const std::string& path, DriveRecord* drive,
                   const std::vector<platform::FaultRule>& faults) {
    platform::DriveBinding binding;
    binding.letter = letter;
    binding.path = path;
    binding.faults = faults;
    platform::BindDrive(binding);
    // The record may come in uninitialised, as from AssembleImage, so it is cleared without being
    // closed. A caller must close an open record first.
    ClearDriveRecord(drive);
    drive->letter = letter;
    drive->openMode = kOpenModeExclusive;
    return OpenDrive(drive);
}

AssembleResult AssembleVolume(DriveRecord* drive, const AssembleOptions& options, uint32_t* hotFixList) {
    // One less than the array's length, because entries are stored from index 1: badSectors[0]
    // goes to badList[1].
    constexpr uint32_t kHeld = sizeof(drive->badList) / sizeof(drive->badList[0]) - 1;
    if (options.badSectors.size() > kHeld) return Fail(13, 1, "more bad sectors than the list holds");
    const uint32_t badCount = uint32_t(options.badSectors.size());
    // Read once, so that the structures and the serial number derive from the same time; a fixed
    // timeStamp makes both repeatable.
    const uint32_t stamp = options.timeStamp ? options.timeStamp : uint32_t(std::time(nullptr));

    PlainBootRecord(drive);
    drive->isHPFS = 0;
    drive->isFAT = 0;
    std::memset(drive->badList, 0, sizeof drive->badList);
    for (uint32_t i = 0; i < badCount; ++i) drive->badList[i + 1] = options.badSectors[i];

    // 16 to 29, as the formatter builds them.
    CorvaneBuild build{};
    build.badSectors = badCount;
    build.timeStamp = stamp;
    uint32_t localList[kBlockBytes / 4];
    // A caller's buffer is used directly as the build's list, and the copy into hotFixCache reads
    // from it, so it must be at least as large as that cache.
    build.hotFixList = hotFixList ? hotFixList : localList;
    if (BuildSystemAreas(drive, &build) != kBuildComplete) return Fail(build.step, build.status, build.what);
    std::memcpy(drive->hotFixCache, build.hotFixList, sizeof drive->hotFixCache);

    // 30
    BootRecord& b = drive->obr;
    b.SerialNumber = MakeSerialNumber(stamp);
    std::memset(b.VolumeLabel, 0, sizeof b.VolumeLabel);
    // A label is padded with blanks and cut at the field's size: "TEST" becomes four letters and
    // seven blanks. Without one the field stays zero.
    if (!options.label.empty()) {
        std::memset(b.VolumeLabel, ' ', sizeof b.VolumeLabel);
        std::memcpy(b.VolumeLabel, options.label.data(), std::min(options.label.size(), sizeof b.VolumeLabel));
    }
    // 31
    int32_t failedSector = 0;
    if (uint32_t rc = WriteSystemSectors(drive, &failedSector)) {
        const char* what = failedSector == int32_t(kBootRecordSector) ? "boot record write"
                            : failedSector == int32_t(kSuperblockSector) ? "superblock write"
                                                                          : "spareblock write";
        return Fail(31, int(rc), what);
    }

    // 32
    BeginFormat(drive, "HPFS    ");
    drive->isHPFS = 1;
    drive->isFAT = 0;
    // The table is written only for a fixed drive with a nonzero partTableSector, and only after
    // FixPartTable returns 0.
    if (!drive->removable && drive->partTableSector != 0 && FixPartTable(drive) == 0) WritePartTable(drive);
    return AssembleResult{};
}

AssembleResult AssembleImage(char letter, const std::string& path, const AssembleOptions& options) {
    DriveRecord* drive = new DriveRecord;
    if (uint32_t rc = OpenImage(letter, path, drive, {})) {
        delete drive;
        return Fail(3, int(rc), "OpenDrive");
    }
    AssembleResult r = AssembleVolume(drive, options);
    CloseDrive(drive);
    delete drive;
    return r;
}

}  // namespace volume_fixture
