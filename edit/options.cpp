/*
 * Turns the command line into an EditCommand in two stages and builds the help text. The
 * getopt_long scan fills in one field per option and stops at the first bad value. Rules that span
 * several options, and the one required target, are checked only after the scan, so the order in
 * which options are typed does not matter to them. Failures come back as a message in *error with
 * kExitUsage; nothing is printed here.
 */
#include "edit/options.h"

#include <getopt.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "cmdline/options.h"
#include "platform/drivetable.h"

namespace edit {

namespace {

// The leading colon makes getopt_long return ':' for a missing value and '?' for an unknown
// option, so the two get different messages.
constexpr char kShort[] = ":wu:P:s:hV";
// Numbered from 1000 to stay clear of the character codes that the short options return.
enum LongOnly { kPartition = 1000, kApplyUndo };

const option kLong[] = {
    {"write", no_argument, nullptr, 'w'},
    {"undo", required_argument, nullptr, 'u'},
    {"print", required_argument, nullptr, 'P'},
    {"sector", required_argument, nullptr, 's'},
    {"partition", required_argument, nullptr, kPartition},
    {"apply-undo", required_argument, nullptr, kApplyUndo},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// Accepts only text that strtol consumes to its end: "12k" stops at the k and fails. Empty text is
// refused first, because strtol would yield 0 with nothing left over. errno is cleared since
// strtol sets it only on overflow or error. *out is written only on success.
bool Number(const char* text, long lo, long hi, int base, long* out) {
    if (!text || !*text) return false;
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text, &end, base);
    if (errno || *end || v < lo || v > hi) return false;
    *out = v;
    return true;
}

}  // namespace

int ParseEditCommand(int argc, char** argv, EditCommand* command, std::string* error) {
    *command = EditCommand{};
    optind = 0;  // a fresh scan (tests parse several command lines)
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, kShort, kLong, nullptr)) != -1) {
        long v = 0;
        switch (c) {
            case 'w': command->write = true; break;
            case 'u':
                // An empty undoFile stands for "not given", so an explicit empty name has to be
                // refused here.
                if (!*optarg) {
                    *error = "the undo file name is empty";
                    return kExitUsage;
                }
                command->undoFile = optarg;
                break;
            case 'P':
                if (!*optarg) {
                    *error = "the print file name is empty";
                    return kExitUsage;
                }
                command->printFile = optarg;
                break;
            case 's':
                // Base 0 reads "0x1F" as 31 and "010" as octal 8. The int32_t limits make the cast
                // below lossless.
                if (!Number(optarg, INT32_MIN, INT32_MAX, 0, &v)) {
                    *error = std::string("invalid sector number '") + optarg + "'";
                    return kExitUsage;
                }
                // Sector 0 is a valid start, so a separate flag records that the option was
                // present.
                command->startGiven = true;
                command->startSector = int32_t(v);
                break;
            case kPartition:
                if (!cmdline::ParsePartition(optarg, &command->partition)) {
                    *error = std::string("invalid partition number '") + optarg + "'";
                    return kExitUsage;
                }
                break;
            case kApplyUndo:
                if (!*optarg) {
                    *error = "the undo file name is empty";
                    return kExitUsage;
                }
                command->action = EditCommand::Action::ApplyUndo;
                command->applyUndo = optarg;
                break;
            // Returns at once, so help needs no target and later arguments go unchecked.
            case 'h': command->action = EditCommand::Action::Help; return kExitOk;
            case 'V': command->action = EditCommand::Action::Version; return kExitOk;
            case ':': *error = "option " + cmdline::TypedOption(optopt, argv, optind) + " needs a value"; return kExitUsage;
            default: *error = "unknown option " + cmdline::TypedOption(optopt, argv, optind); return kExitUsage;
        }
    }
    int left = argc - optind;
    if (left < 1) {
        *error = "no image or device named";
        return kExitUsage;
    }
    if (left > 1) {
        *error = "only one image or device may be given";
        return kExitUsage;
    }
    command->target = argv[optind];
    const std::string& t = command->target;
    // "c:" becomes 'C' for the lookup. With no such binding it stays an ordinary path and
    // boundLetter stays 0; a file of that name can still be reached as "./c:" when the letter is
    // bound.
    if (t.size() == 2 && t[1] == ':' && std::isalpha(static_cast<unsigned char>(t[0]))) {
        char letter = char(std::toupper(static_cast<unsigned char>(t[0])));
        if (platform::FindDrive(letter)) {
            if (command->partition) {
                *error = "--partition belongs in the --drive binding of " + t;
                return kExitUsage;
            }
            command->boundLetter = letter;
        }
    }
    // Tested after the scan, so "-w --apply-undo F" and the reverse order both fail.
    if (command->action == EditCommand::Action::ApplyUndo &&
        (command->write || command->startGiven || !command->printFile.empty() || !command->undoFile.empty())) {
        *error = "--apply-undo takes no other option than --partition";
        return kExitUsage;
    }
    return kExitOk;
}

// The default file names are spliced in from their constants, so the help follows any change to
// them.
std::string EditUsage() {
    std::string u =
        "Usage: hpfs-edit [-w] [-u FILE] [-P FILE] [-s N] [--partition N] IMAGE-OR-DEVICE\n"
        "       hpfs-edit --apply-undo FILE [--partition N] IMAGE-OR-DEVICE\n"
        "Show and edit the sectors of an HPFS or FAT volume in a full-screen editor.\n\n"
        "  -w, --write        allow saving: a changed sector is written only by the save key\n"
        "                     (F2), after a yes/no question; without it nothing is ever written\n"
        "  -u, --undo FILE    before a sector is written, its old contents are appended to FILE\n"
        "                     (default ";
    u += kDefaultUndoFile;
    u +=
        " in the current directory)\n"
        "  --apply-undo FILE  put back every sector FILE holds, newest first, and end\n"
        "  -P, --print FILE   the print key appends the shown window to FILE (default ";
    u += kDefaultPrintFile;
    u +=
        ")\n"
        "  -s, --sector N     start at sector N (0x hex allowed; negative: before the volume)\n"
        "  --partition N      the volume is partition N (1-4 primary, 5 on logical) of the disk\n"
        "  -h, --help         this text\n"
        "  -V, --version      version\n";
    u += "\n";
    u += platform::DriveOptionsHelp();
    u +=
        "\nIn the editor, ? shows the keys. The terminal needs 80 columns and 24 rows\n"
        "(40 rows show a whole sector at once).\n"
        "Exit status: 0 done, 1 a write failed, 2 usage, 3 cannot open, 4 not a terminal.\n";
    return u;
}

}  // namespace edit
