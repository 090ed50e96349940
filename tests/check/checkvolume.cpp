// checkvolume [drive options] d: — a test helper that runs the volume
// checks on a bound drive, read-only, and prints what they found:
//   check XXXXX hpfs N boot N part N
// followed by the report lines of the HPFS check result.
// Exit: 0 checked, 1 usage, 2 the drive could not be opened.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "display/quillon.h"
#include "drive/ruddock.h"
#include "platform/drivetable.h"

int main(int argc, char** argv) {
    if (platform::ParseDriveOptions(&argc, &argv) != platform::ParseResult::Ok || argc != 2 ||
        std::strlen(argv[1]) != 2 || argv[1][1] != ':' || !std::isalpha(static_cast<unsigned char>(argv[1][0]))) {
        std::fprintf(stderr, "usage: checkvolume [drive options] d:\n");
        return 1;
    }
    static DriveRecord drive;
    drive.letter = char(std::toupper(static_cast<unsigned char>(argv[1][0])));
    drive.openMode = kOpenModeReadOnly;
    uint32_t rc = OpenDrive(&drive);
    if (rc) {
        // Once more in the alternative way, as the formatter retries: it
        // also takes a partition that runs past the end of its image.
        char letter = drive.letter;
        ClearDriveRecord(&drive);
        drive.letter = letter;
        drive.openMode = kOpenModeReadOnly;
        drive.debugFlags = kDebugAltOpen;
        rc = OpenDrive(&drive);
        drive.debugFlags = 0;
    }
    if (rc) {
        std::fprintf(stderr, "checkvolume: cannot open %c: (rc %u)\n", drive.letter, rc);
        return 2;
    }
    uint32_t result = CheckHPFS(&drive);
    uint32_t boot = CheckBootRecord(&drive);
    uint32_t part = CheckPartTable(&drive);
    std::printf("check %05X hpfs %u boot %u part %u\n", result, drive.isHPFS ? 1u : 0u, boot, part);
    DisplayCheckHPFSError(result);
    CloseDrive(&drive);
    return 0;
}
