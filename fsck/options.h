// fsck.hpfs's command line, parsed with getopt_long in the manner of the
// fsck family:
//
//   fsck.hpfs [-n|-p|-a|-y] [-f] [-v] [-C FD] [--partition N] [--undo FILE]
//             [--] DEVICE-OR-IMAGE
//
// and the exit codes fsck(8) defines, which the program returns so that
// `fsck -t hpfs` and boot-time checks read them. Nothing is opened here.
#pragma once

#include <string>

#include "fsck/problems.h"

namespace fsck {

// fsck(8)'s exit codes; a run's code is the sum of those that apply.
constexpr int kExitClean = 0;
constexpr int kExitFixed = 1;
constexpr int kExitReboot = 2;       // never returned: the checker fixes only unmounted volumes
constexpr int kExitLeft = 4;
constexpr int kExitOperational = 8;
constexpr int kExitUsage = 16;
constexpr int kExitCancelled = 32;

struct Command {
    enum class Action { Check, Help, Version, Problems };
    Action action = Action::Check;
    Mode mode = Mode::Ask;   // -n No, -p/-a Preen, -y Yes
    bool force = false;      // -f: check a clean volume in a preen run too
    bool verbose = false;    // -v
    int progressFd = -1;     // -C FD
    int partition = 0;       // --partition N
    std::string undoFile;    // --undo FILE (-z FILE): the old contents of every sector changed
    std::string device;
};

// Parses argv[1..argc-1]. Returns 0, or kExitUsage with a one-line reason
// (without the program's name) in *error.
int ParseCommand(int argc, char** argv, Command* command, std::string* error);

std::string Usage();

// The problem table as the Markdown of docs/fsck-problems.md.
std::string ProblemsMarkdown();

}  // namespace fsck
