// Ravelin, the boot record repair program: its command line, its
// questions and the repair procedure, one file each.
#pragma once

#include <cstdint>

#include "drive/drive.h"

namespace ravelin {

struct Options {
    char drive = 0;         // upper case
    uint32_t sizeKB = 0;    // 0, or 360 720 1200 1440 2880 from the size switch
    bool keepBootstrap = false;  // /B
};

// The usage text (after the banner).
void PrintUsage();

// False when the first argument is not a drive: the caller prints the usage
// text and ends with 0. argv[0] is the program.
bool ParseArguments(int argc, char** argv, Options* options);

// Questions answered by single keys without echo; any other key beeps.
// End of input counts as "no" for a yes/no question, and as no answer
// (0) for the file-system question.
bool AskYesNo();
char AskHpfsOrFat();  // 'H', 'F' or 0

// The procedure from the drive on: returns the exit code. The drive record
// is cleared and set by the caller; the exit handler closes it.
int Repair(DriveRecord* drive, const Options& options);

constexpr int kExitDone = 0;
constexpr int kExitNoDrive = 1;   // not a local drive; also signals
constexpr int kExitOpenFailed = 2;
// A write to the volume (boot record, partition table, spareblock) or its
// flush failed and was reported: the run went on to its end, but a script
// must not take it for a success. castella gives the same code for its
// failed writes.
constexpr int kExitWriteFailed = 4;

}  // namespace ravelin
