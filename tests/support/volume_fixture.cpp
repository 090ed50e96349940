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
#include "drive/transfers.h"
#include "hpfs/bitmaps.h"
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
    const uint8_t jump[3] = {0xEB, 0x3C, 0x90};
    std::memcpy(b.Jump, jump, 3);
    std::memcpy(b.OemName, "OS2 20.0", 8);
    std::memcpy(reinterpret_cast<uint8_t*>(&b) + kBpbOffset, &drive->deviceBPB, kBpbLength);
    uint32_t sectors = VolumeSectors(drive->deviceBPB);
    b.TotalSectors16 = 0;
    b.TotalSectors32 = sectors;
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
    while (left > 0) {
        ssize_t n = ::write(in[1], p, size_t(left));
        if (n <= 0) break;
        p += n;
        left -= n;
    }
    ::close(in[1]);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string FindSfdisk() {
    for (const char* p : {"/usr/sbin/sfdisk", "/sbin/sfdisk", "/usr/bin/sfdisk"})
        if (::access(p, X_OK) == 0) return p;
    return "sfdisk";
}

}  // namespace

std::string CreateImage(const ImageShape& image) {
    uint64_t sectors = image.volumeSectors;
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
    ClearDriveRecord(drive);
    drive->letter = letter;
    drive->openMode = kOpenModeExclusive;
    return OpenDrive(drive);
}

AssembleResult AssembleVolume(DriveRecord* drive, const AssembleOptions& options, uint32_t* hotFixList) {
    constexpr uint32_t kHeld = sizeof(drive->badList) / sizeof(drive->badList[0]) - 1;
    if (options.badSectors.size() > kHeld) return Fail(13, 1, "more bad sectors than the list holds");
    const uint32_t badCount = uint32_t(options.badSectors.size());
    const uint32_t stamp = options.timeStamp ? options.timeStamp : uint32_t(std::time(nullptr));

    PlainBootRecord(drive);
    drive->isHPFS = 0;
    drive->isFAT = 0;
    std::memset(drive->badList, 0, sizeof drive->badList);
    for (uint32_t i = 0; i < badCount; ++i) drive->badList[i + 1] = options.badSectors[i];

    // 16
    std::memset(&drive->superblock, 0, sizeof drive->superblock);
    std::memset(&drive->spareblock, 0, sizeof drive->spareblock);
    MakeSuper(drive);
    Superblock& sb = drive->superblock;
    Spareblock& sp = drive->spareblock;
    sb.BadSectors = badCount;

    // 17
    const uint32_t badListSectors = BadListSectorsFor(badCount);
    if (uint32_t rc = ruddock::WriteSectors(drive, sb.BadList, drive->badList, badListSectors))
        return Fail(17, int(rc), "bad sector list write");
    // 18
    if (int rc = MakeFSBitmaps(drive)) return Fail(18, rc, "MakeFSBitmaps");
    // 19
    if (uint32_t rc = MarkUsed(drive, sb.BadList + badListSectors, 0))
        return Fail(19, int(rc), "MarkUsed start of the volume");

    // 21
    uint32_t localList[kBlockBytes / 4];
    uint32_t* list = hotFixList ? hotFixList : localList;
    MakeSpare(drive);
    if (int rc = MakeHotFix(drive, list)) return Fail(21, rc, "MakeHotFix");
    if (uint32_t rc = MarkUsed(drive, kBlockSectors, int32_t(sp.HotFixList.get())))
        return Fail(21, int(rc), "MarkUsed hot-fix list");
    const uint32_t maxHotFixes = sp.MaxHotFixes;
    if (uint32_t rc = MarkUsed(drive, maxHotFixes, int32_t(list[maxHotFixes])))
        return Fail(21, int(rc), "MarkUsed replacement sectors");
    if (uint32_t rc = ruddock::WriteSectors(drive, sp.HotFixList, list, kBlockSectors))
        return Fail(21, int(rc), "hot-fix list write");
    std::memcpy(drive->hotFixCache, list, sizeof drive->hotFixCache);

    // 22
    uint32_t length = 1;
    uint32_t at = 0;
    if (int rc = FindFree(drive, &length, &at)) return Fail(22, rc, "FindFree code page directory");
    if (uint32_t rc = MarkUsed(drive, 1, int32_t(at))) return Fail(22, int(rc), "MarkUsed code page directory");
    sp.CodePageDir = at;

    // 23
    if (int rc = MakeDirArea(drive)) return Fail(23, rc, "MakeDirArea");
    if (uint32_t rc = MarkUsed(drive, sb.DirBandSectors, int32_t(sb.DirBandStart.get())))
        return Fail(23, int(rc), "MarkUsed directory band");
    // 24
    if (int rc = MakeDEFBList(drive)) return Fail(24, rc, "MakeDEFBList");
    for (uint32_t i = 0; i < sp.MaxSpareDnodes; ++i)
        if (uint32_t rc = MarkUsed(drive, kBlockSectors, int32_t(sp.SpareDnodes[i].get())))
            return Fail(24, int(rc), "MarkUsed spare dnode");
    // 25
    if (int rc = MakeAccess(drive)) return Fail(25, rc, "MakeAccess");

    // 26
    const uint32_t total = sb.TotalSectors;
    if (sb.DirBandStart < 0x4000) {
        uint32_t candidate = (total / 2) & ~7u;
        for (;;) {
            length = 20;
            at = candidate;
            if (int rc = FindFree(drive, &length, &at)) return Fail(26, rc, "FindFree root area");
            if (at == candidate) break;
            candidate += 8;
        }
        drive->rootDnode = candidate;
        sb.DirBitMap = candidate + 4;
        sb.UserIdTable = candidate + 8;
        drive->rootFnode = candidate + 16;
        sb.RootFnode = candidate + 16;
        if (uint32_t rc = MarkUsed(drive, 17, int32_t(candidate))) return Fail(26, int(rc), "MarkUsed root area");
    } else {
        // Downward from just below the band; a band's worth of steps at most.
        uint32_t candidate = (sb.DirBandStart & ~15u) - 12;
        for (uint32_t step = 0;; ++step) {
            length = 8;
            at = candidate;
            if (FindFree(drive, &length, &at) == 0 && at == candidate) break;
            if (step == kBandSectors / 4 || candidate <= kBitmapListSector + 4) return Fail(26, -5, "no room below the band");
            candidate -= 4;
        }
        sb.DirBitMap = candidate;
        drive->rootDnode = candidate + 4;
        if (uint32_t rc = MarkUsed(drive, 8, int32_t(candidate)))
            return Fail(26, int(rc), "MarkUsed directory bitmap and root dnode");
        length = 8;
        at = sp.SpareDnodes[sp.MaxSpareDnodes - 1] + 4;
        if (int rc = FindFree(drive, &length, &at)) return Fail(26, rc, "FindFree user ID table");
        sb.UserIdTable = at;
        if (uint32_t rc = MarkUsed(drive, 8, int32_t(at))) return Fail(26, int(rc), "MarkUsed user ID table");
        length = 1;
        at = drive->rootDnode;
        if (int rc = FindFree(drive, &length, &at)) return Fail(26, rc, "FindFree root fnode");
        drive->rootFnode = at;
        sb.RootFnode = at;
        if (uint32_t rc = MarkUsed(drive, 1, int32_t(at))) return Fail(26, int(rc), "MarkUsed root fnode");
    }

    // 27
    if (int rc = MakeDirBitmap(drive)) return Fail(27, rc, "MakeDirBitmap");
    if (int rc = MakeZeros(drive)) return Fail(27, rc, "MakeZeros");
    // 28
    uint8_t fnode[kSectorSize];
    MakeRootFnode(drive, fnode);
    if (uint32_t rc = ruddock::WriteSectors(drive, drive->rootFnode, fnode, 1)) return Fail(28, int(rc), "root fnode write");
    // 29
    if (int rc = MakeRootDir(drive, stamp)) return Fail(29, rc, "MakeRootDir");

    // 30
    BootRecord& b = drive->obr;
    b.SerialNumber = MakeSerialNumber(stamp);
    std::memset(b.VolumeLabel, 0, sizeof b.VolumeLabel);
    if (!options.label.empty()) {
        std::memset(b.VolumeLabel, ' ', sizeof b.VolumeLabel);
        std::memcpy(b.VolumeLabel, options.label.data(), std::min(options.label.size(), sizeof b.VolumeLabel));
    }
    // 31
    if (uint32_t rc = ruddock::WriteSectors(drive, kBootRecordSector, &drive->obr, 1)) return Fail(31, int(rc), "boot record write");
    if (uint32_t rc = ruddock::WriteSectors(drive, kSuperblockSector, &drive->superblock, 1)) return Fail(31, int(rc), "superblock write");
    if (uint32_t rc = ruddock::WriteSectors(drive, kSpareblockSector, &drive->spareblock, 1)) return Fail(31, int(rc), "spareblock write");

    // 32
    BeginFormat(drive, "HPFS    ");
    drive->isHPFS = 1;
    drive->isFAT = 0;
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
