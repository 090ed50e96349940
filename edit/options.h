// hpfs-edit's command line, parsed with getopt_long:
//
//   hpfs-edit [-w] [-u FILE] [-P FILE] [-s N] [--partition N] [--] IMAGE-OR-DEVICE
//   hpfs-edit [--drive L=PATH[,part=N]...] [options] L:
//   hpfs-edit --apply-undo FILE [--partition N] [--] IMAGE-OR-DEVICE
//
// Leading --drive options bind letters first (platform/drivetable.h); a
// last argument "L:" naming a bound letter then edits that binding, any
// other argument is an image or device path. Nothing is opened here.
#pragma once

#include <cstdint>
#include <string>

namespace edit {

constexpr int kExitOk = 0;
constexpr int kExitWriteFailed = 1;   // a save, an undelete or an undo did not reach the disk
constexpr int kExitUsage = 2;
constexpr int kExitCannotOpen = 3;
constexpr int kExitNoTerminal = 4;

// Where the undo file goes when --undo does not name one.
constexpr char kDefaultUndoFile[] = "hpfs-edit.undo";
// Where the print key appends what the screen shows.
constexpr char kDefaultPrintFile[] = "hpfs-edit.prn";

struct EditCommand {
    enum class Action { Edit, ApplyUndo, Help, Version };
    Action action = Action::Edit;
    std::string target;       // the image or device, or "L:" of a --drive binding
    char boundLetter = 0;     // the letter when `target` names a --drive binding
    int partition = 0;        // --partition N, 0 none
    bool write = false;       // -w, --write
    std::string undoFile;     // -u, --undo; empty: kDefaultUndoFile
    std::string printFile;    // -P, --print; empty: kDefaultPrintFile
    std::string applyUndo;    // --apply-undo FILE
    bool startGiven = false;  // -s, --sector
    int32_t startSector = 0;
};

// Parses argv[1..argc-1] (after the --drive options were taken off).
// Returns kExitOk, or kExitUsage with a one-line reason in *error.
int ParseEditCommand(int argc, char** argv, EditCommand* command, std::string* error);

// The --help text.
std::string EditUsage();

}  // namespace edit
