// pelmark: formats a partition, a whole medium or a diskette as HPFS.
//
//   pelmark [--drive X=IMAGE[,part=N][,removable][,faults=FILE]] X: [label]
//           [/W] [/V] [/JAZ] [/2880] [/1440] [/720] [/1200] [/360]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "drive/drive_facts.h"
#include "drive/ruddock.h"
#include "format/build_debug.h"
#include "format/ending.h"
#include "format/options.h"
#include "format/procedure.h"
#include "format/status.h"
#include "platform/doscalls.h"
#include "platform/drivetable.h"
#include "platform/standard_streams.h"
#include "platform/keys.h"

namespace {


// The one drive record of the run, where the exit handler reaches it.
DriveRecord g_drive;

bool AskUser(const char* question) {
    std::printf("%s", question);
    std::printf("   Please type Y or N\n\n");
    std::fflush(stdout);
    bool yes = keys::AskYesNo();
    // A yes lets the writes begin; a lost terminal must not cut them short.
    if (yes) platform::KeepRunningWithoutTerminal();
    return yes;
}

int Finish(int status, char letter, uint32_t code) {
    std::printf("%s%s", format::FailureMessage(status, letter, code).c_str(), format::kCannotContinue);
    std::fflush(stdout);
    // The numbered message is the formatter's own; why the drive could not
    // be used, and what to do, go to standard error.
    const platform::DriveBinding* b = letter ? platform::FindDrive(letter) : nullptr;
    if (status == format::kStatusDriveNotFound && letter)
        std::fprintf(stderr, "pelmark: drive %c: is not bound; bind it with --drive %c=IMAGE-OR-DEVICE\n", letter, letter);
    else if (status == format::kStatusCannotAccess && b)
        std::fprintf(stderr, "pelmark: drive %c: %s\n", letter, ruddock::LastOpenFailure());
    else if (status == format::kStatusInUse && b)
        std::fprintf(stderr, "pelmark: drive %c: %s\n", letter, ruddock::LastLockFailure());
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (!platform::SecureStandardStreams()) return platform::kExitNoStandardStreams;
    switch (platform::ParseDriveOptions(&argc, &argv)) {
    case platform::ParseResult::Help:
        std::printf("%s%s", format::kUsage, platform::DriveOptionsHelp());
        return 0;
    case platform::ParseResult::Error:
        return platform::kExitBadDriveOption;
    case platform::ParseResult::Ok:
        break;
    }
    std::printf("%s", format::kBanner);
    if (argc < 2) {
        std::printf("%s", format::kUsage);
        return 0;
    }
    format::Options options;
    if (int status = format::ParseArguments(argc, argv, &options)) return Finish(status, 0, 0);

    format::InstallEnding(&g_drive, true);
    DosError(FERR_DISABLEHARDERR | FERR_DISABLEEXCEPTION);  // every failure comes back as a status

    format::Hooks hooks;
    hooks.ask = AskUser;
    hooks.debugWord = format::kBuildDebugWord;
    format::Outcome out = format::RunFormat(&g_drive, options, hooks);
    // Closed here already, while every library's own state still stands;
    // the exit handler then finds nothing left to do.
    format::ReleaseDrive(&g_drive);
    if (out.declined) return 0;
    if (out.status) return Finish(out.status, options.drive[0], out.code);
    return 0;
}
