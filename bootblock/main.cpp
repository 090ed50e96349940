// castella [--drive LETTER=PATH[,...]] d: [/s] [/r] [filename]
#include <cstdio>

#include "bootblock/castella.h"
#include "drive/ruddock.h"
#include "platform/doscalls.h"
#include "platform/drivetable.h"
#include "platform/standard_streams.h"

namespace {

DriveRecord g_drive;

// Restore returns on several paths with the drive still open, for example when the save file
// cannot be opened, and leaves the closing to this handler. The record is global so that the
// handler can reach it.
void CloseOnExit(uint32_t) {
    CloseDrive(&g_drive);
}

constexpr int kSignalExit = 100;

}  // namespace

int main(int argc, char** argv) {
    if (!platform::SecureStandardStreams()) return platform::kExitNoStandardStreams;
    switch (platform::ParseDriveOptions(&argc, &argv)) {
    case platform::ParseResult::Help:
        printf("usage: castella [drive options] d: [/s] [/r] [filename]\n\n%s",
               platform::DriveOptionsHelp());
        return 0;
    case platform::ParseResult::Error:
        return platform::kExitBadDriveOption;
    case platform::ParseResult::Ok:
        break;
    }

    printf("\n                 HPFS Bootblock Save & Restore\n");
    printf("\n");

    castella::Options options;
    // A refused command line ends the run here, before the exit handler is installed and before a
    // drive is touched.
    if (int code = castella::ParseArguments(argc, argv, &options)) return code;

    platform::InstallSignalExit(kSignalExit);
    DosExitList(EXLST_ADD, CloseOnExit);
    DosError(FERR_DISABLEHARDERR | FERR_DISABLEEXCEPTION);

    // Stays 0 when the loop finds no match: a letter missing from the map or failing
    // DosQueryFSAttach ends the run without a message from here.
    int code = castella::kExitDone;
    uint32_t current = 0, map = 0;
    DosQueryCurrentDisk(&current, &map);
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        // Bit 0 stands for A, so C is tested with 1u << 2 = 4.
        if (!(map & (1u << (letter - 'A')))) continue;
        if (letter != options.drive) continue;
        if (DosQueryFSAttach(letter) != 0) continue;

        ClearDriveRecord(&g_drive);
        g_drive.letter = letter;
        std::string name = options.fileName.empty() ? castella::DefaultFileName(letter)
                                                    : options.fileName;
        if (options.mode == castella::Mode::Save)
            code = castella::Save(&g_drive, name);
        else
            code = castella::Restore(&g_drive, name);
    }
    fflush(stdout);
    return code;
}
