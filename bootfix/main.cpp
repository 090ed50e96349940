// ravelin [--drive LETTER=PATH[,...]] d: [/B] [/2880] [/1440] [/720] [/1200] [/360]
#include <cstdio>

#include "bootfix/ravelin.h"
#include "drive/ruddock.h"
#include "platform/doscalls.h"
#include "platform/drivetable.h"
#include "platform/standard_streams.h"

namespace {

DriveRecord g_drive;

// Covers the ways out on which Repair does not close the drive itself, such as a signal in the
// middle of a question.
void CloseOnExit(uint32_t) { CloseDrive(&g_drive); }

}  // namespace

int main(int argc, char** argv) {
    if (!platform::SecureStandardStreams()) return platform::kExitNoStandardStreams;
    switch (platform::ParseDriveOptions(&argc, &argv)) {
    case platform::ParseResult::Help:
        std::printf("usage: ravelin [drive options] d: [/B] [/2880] [/1440] [/720] [/1200] [/360]\n\n%s",
                    platform::DriveOptionsHelp());
        return 0;
    case platform::ParseResult::Error:
        return platform::kExitBadDriveOption;
    case platform::ParseResult::Ok:
        break;
    }

    std::printf("\n                           OS/2 Boot Record Repare\n");
    std::printf("\n");

    ravelin::Options options;
    if (!ravelin::ParseArguments(argc, argv, &options)) {
        ravelin::PrintUsage();
        return ravelin::kExitDone;
    }

    // The record is cleared before the exit handler is registered, so the handler never meets one
    // that was not set up.
    ClearDriveRecord(&g_drive);
    g_drive.letter = options.drive;
    // A signal ends the run with 1, the same code Repair returns when the drive is not found, so a
    // script cannot tell the two apart.
    platform::InstallSignalExit(ravelin::kExitNoDrive);
    DosExitList(EXLST_ADD, CloseOnExit);
    DosError(FERR_DISABLEHARDERR | FERR_DISABLEEXCEPTION);

    return ravelin::Repair(&g_drive, options);
}
