// repairtool: runs the boot record and partition repair on a bound drive,
// the way the repair and format programs call it, for the scenarios.
//
//   repairtool --drive L=IMAGE[,removable][,part=N] L: [options]
//     --hpfs | --fat    file system the boot record is repaired for
//     --keep            keep existing boot code (the keep-bootstrap bit)
//     --media KB        diskette capacity for a blank medium (SetMediaSize)
//     --parttable       also FixPartTable and WritePartTable
//     --clean           also CleanSpare (after CheckHPFS)
//
// Prints one line per call ("FixOBR 1") and ends with 0 when every write
// succeeded, 1 when one failed, 2 on a usage or open error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "drive/ruddock.h"
#include "hpfs/repair.h"
#include "platform/drivetable.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: repairtool --drive L=IMAGE[,...] L: [--hpfs|--fat] [--keep]\n"
                 "                  [--media KB] [--parttable] [--clean]\n%s",
                 platform::DriveOptionsHelp());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (platform::ParseDriveOptions(&argc, &argv) != platform::ParseResult::Ok) return Usage();
    if (argc < 2 || std::strlen(argv[1]) != 2 || argv[1][1] != ':') return Usage();

    static DriveRecord drive;
    ClearDriveRecord(&drive);
    drive.letter = char(std::toupper(static_cast<unsigned char>(argv[1][0])));
    drive.openMode = kOpenModeExclusive;

    bool hpfs = false, fat = false, keep = false, table = false, clean = false;
    uint32_t media = 0;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--hpfs") hpfs = true;
        else if (a == "--fat") fat = true;
        else if (a == "--keep") keep = true;
        else if (a == "--parttable") table = true;
        else if (a == "--clean") clean = true;
        else if (a == "--media" && i + 1 < argc) media = uint32_t(std::strtoul(argv[++i], nullptr, 10));
        else return Usage();
    }

    drive.debugFlags = kDebugAltOpen;
    const uint32_t opened = OpenDrive(&drive);
    drive.debugFlags = 0;
    if (opened != 0) {
        std::printf("OpenDrive %u\n", opened);
        return 2;
    }
    if (LockDrive(&drive) != 0) {
        std::printf("LockDrive failed\n");
        CloseDrive(&drive);
        return 2;
    }
    if (media != 0) {
        if (SetMediaSize(&drive, media) == 0) {
            std::printf("SetMediaSize %u impossible\n", media);
            CloseDrive(&drive);
            return 2;
        }
        SetDeviceParams(&drive, &drive.deviceBPB, kParamsSetMedium);
    }
    if (clean) CheckHPFS(&drive);
    drive.isHPFS = hpfs;
    drive.isFAT = fat;
    if (keep) drive.debugFlags |= kDebugKeepBootCode;

    int failed = 0;
    std::printf("FixOBR %d\n", FixOBR(&drive));
    const int32_t obr = WriteOBR(&drive, 1);
    std::printf("WriteOBR %d\n", obr);
    failed |= obr != 0;
    if (table) {
        std::printf("FixPartTable %d\n", FixPartTable(&drive));
        const int32_t part = WritePartTable(&drive);
        std::printf("WritePartTable %d\n", part);
        failed |= part != 0;
    }
    if (clean) std::printf("CleanSpare %d\n", CleanSpare(&drive));
    CloseDrive(&drive);
    return failed;
}
