// Castella: saves the first 20 sectors of an HPFS volume (boot record,
// bootstrap loader, superblock, spareblock, sectors 18 and 19) to a file
// and writes such a file back.
//
// The drive is a letter bound with --drive; the save file and the backups
// are ordinary files of the host's current directory (or of the path the
// user gave).
#pragma once

#include <cstdint>
#include <string>

#include "drive/drive.h"

namespace castella {

constexpr uint32_t kImageSectors = 20;
constexpr uint32_t kImageBytes = kImageSectors * 512;   // 10240
constexpr size_t kNameBuffer = 260;                     // with its terminator

enum class Mode { None, Save, Restore };

struct Options {
    char drive = 0;         // 'A'..'Z', 0 when none was given
    Mode mode = Mode::None;
    std::string fileName;   // empty: the default name
};

// Classifies the arguments (argv[1..]); returns 0 when they are accepted,
// else the exit code (1, 2 or 3) after printing the usage text.
int ParseArguments(int argc, char** argv, Options* options);

// "CASTELLA.dDR" for the drive letter.
std::string DefaultFileName(char letter);
// "OLDCSTLA.dDR" (index -1) or "OLDCSTLA.dDn" (index 0..9).
std::string BackupFileName(char letter, int index);

// Exit codes besides the argument errors (1, 2, 3) and the signals (100).
constexpr int kExitDone = 0;
// A write that the run reported as failed: the save file or the backup
// could not be written, or a write or flush of the restore to the volume
// failed. ravelin gives the same code for its failed writes. Everything
// else the run reports (a drive that cannot be opened or read, a file
// that cannot be created or found, a no to a question) ends with 0.
constexpr int kExitWriteFailed = 4;

// Each returns the run's exit code: kExitDone or kExitWriteFailed.
int Save(DriveRecord* drive, const std::string& fileName);
int Restore(DriveRecord* drive, const std::string& fileName);

// Asks "Please type Y or N" and reads keys until Y/y or N/n.
bool AskYesNo();

}  // namespace castella
