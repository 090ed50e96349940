// hpfs-undelete's command line, parsed with getopt_long:
//
//   hpfs-undelete [-l] [--partition N] IMAGE
//   hpfs-undelete (-f N[,N...] | --name PATTERN | -a)... [-n] [-u FILE] [--partition N] IMAGE
//   hpfs-undelete --apply-undo FILE [IMAGE]
//
// Short options bundle, values may be joined (-f100) or follow, long
// options take --name=value or --name value, and -- ends the options.
// Nothing is opened here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace undelete {

// Exit codes (the man page lists them).
constexpr int kExitAllBack = 0;      // everything asked for came back (a listing: it was listed)
constexpr int kExitSomeNot = 1;      // some of it did not come back, or nothing was written
constexpr int kExitUsage = 2;
constexpr int kExitUnreadable = 8;   // the volume could not be opened or read

struct Command {
    enum class Action { List, Undelete, ApplyUndo, Help, Version };
    Action action = Action::List;
    std::string image;               // "" with --apply-undo: the path the file records
    int partition = 0;               // --partition N, 0 none
    std::vector<uint32_t> fnodes;    // --fnode
    std::vector<std::string> names;  // --name patterns
    bool all = false;                // --all
    bool dryRun = false;             // -n
    std::string undoFile;            // --undo
    std::string applyFile;           // --apply-undo
};

// Parses argv[1..argc-1]. 0, or kExitUsage with a one-line reason
// (without the program's name) in *error.
int ParseCommand(int argc, char** argv, Command* command, std::string* error);

std::string Usage();

// `text` with bytes outside 0x20..0x7E written as \xNN, safe to print.
std::string Escaped(const std::string& text);

}  // namespace undelete
