// fsck.hpfs's options.
#include "fsck/options.h"

#include <cstdlib>
#include <getopt.h>

#include "cmdline/options.h"

namespace fsck {
namespace {

bool ParseNumber(const char* text, long low, long high, int* out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (*end || v < low || v > high) return false;
    *out = int(v);
    return true;
}

}  // namespace

int ParseCommand(int argc, char** argv, Command* cmd, std::string* error) {
    static const option kLong[] = {
        {"partition", required_argument, nullptr, 'P'}, {"help", no_argument, nullptr, 'h'},
        {"undo", required_argument, nullptr, 'z'},
        {"version", no_argument, nullptr, 'V'},         {"list-problems", no_argument, nullptr, 'L'},
        {nullptr, 0, nullptr, 0},
    };
    *cmd = Command{};
    int modes = 0;
    optind = 0;   // a fresh scan, also when called twice in one process
    opterr = 0;
    for (;;) {
        int c = getopt_long(argc, argv, "+npayfvC:rVz:", kLong, nullptr);
        if (c == -1) break;
        switch (c) {
            case 'n': cmd->mode = Mode::No; ++modes; break;
            case 'p':
            case 'a': cmd->mode = Mode::Preen; ++modes; break;
            case 'y': cmd->mode = Mode::Yes; ++modes; break;
            case 'r': break;   // interactive: the default, taken for e2fsck's sake
            case 'f': cmd->force = true; break;
            case 'v': cmd->verbose = true; break;
            case 'C':
                if (!ParseNumber(optarg, 0, 1 << 20, &cmd->progressFd)) {
                    *error = std::string("invalid progress descriptor '") + optarg + "'";
                    return kExitUsage;
                }
                break;
            case 'P':
                if (!cmdline::ParsePartition(optarg, &cmd->partition)) {
                    *error = std::string("invalid partition number '") + optarg + "'";
                    return kExitUsage;
                }
                break;
            case 'z':
                if (!*optarg) {
                    *error = "--undo needs a file name";
                    return kExitUsage;
                }
                cmd->undoFile = optarg;
                break;
            case 'h': cmd->action = Command::Action::Help; return 0;
            case 'V': cmd->action = Command::Action::Version; return 0;
            case 'L': cmd->action = Command::Action::Problems; return 0;
            case ':':
                *error = std::string("option '") + argv[optind - 1] + "' needs a value";
                return kExitUsage;
            default:
                *error = optopt ? std::string("invalid option -- '") + char(optopt) + "'"
                                : std::string("unrecognized option '") + argv[optind - 1] + "'";
                return kExitUsage;
        }
    }
    if (modes > 1) {
        *error = "only one of -n, -p (-a) and -y may be given";
        return kExitUsage;
    }
    if (!cmd->undoFile.empty() && cmd->mode == Mode::No) {
        *error = "--undo with -n: nothing is written";
        return kExitUsage;
    }
    if (optind >= argc) {
        *error = "no device or image named";
        return kExitUsage;
    }
    if (argc - optind > 1) {
        *error = std::string("one device or image only ('") + argv[optind + 1] + "' is one too many)";
        return kExitUsage;
    }
    cmd->device = argv[optind];
    return 0;
}

std::string Usage() {
    return "Usage: fsck.hpfs [-n|-p|-a|-y] [-f] [-v] [-C FD] [--partition N] [--undo FILE] DEVICE-OR-IMAGE\n"
           "Check an HPFS volume and repair what can be repaired safely.\n"
           "\n"
           "  -n               check only: open the volume read-only, answer no to every question\n"
           "  -p, -a           preen: make the safe fixes without asking, stop at any other problem\n"
           "  -y               answer yes to every question\n"
           "  -f               check even a clean volume in a preen run\n"
           "  -v               count the problems found, fixed and left at the end\n"
           "  -C FD            write progress lines (pass, done, total) to descriptor FD\n"
           "      --partition N  check partition N of a whole-disk image or device\n"
           "  -z, --undo FILE  save the old contents of every sector changed to FILE first\n"
           "                   (hpfs-undelete --apply-undo FILE puts them back)\n"
           "      --list-problems  print the table of problems the checker reports\n"
           "      --help       show this help\n"
           "      --version    show the version\n"
           "\n"
           "Without -n, -p or -y each fix is asked on the terminal.\n"
           "Exit status: 0 no problems, 1 problems fixed, 4 problems left, 8 operational error,\n"
           "16 usage error, 32 cancelled by the user; a sum when several apply.\n";
}

std::string ProblemsMarkdown() {
    std::string out =
        "# The problems fsck.hpfs reports\n"
        "\n"
        "Every finding of `fsck.hpfs` is one row of the table in `fsck/problems.cpp`;\n"
        "this page is written from it by `fsck.hpfs --list-problems`, and a test holds\n"
        "the two equal. The message is a printf format; the question is asked before\n"
        "the fix (none: the checker reports the problem and leaves it); a preen run\n"
        "(`-p`, boot time) makes the fixes marked so without asking and gives up at any\n"
        "other problem with exit status 4.\n"
        "\n"
        "| Code | Name | Message | Question | Fix | Preen |\n"
        "|---|---|---|---|---|---|\n";
    auto cell = [](const char* s) {
        std::string c = s ? s : "-";
        std::string e;
        for (char ch : c) {
            if (ch == '|') e += "\\|";
            else e += ch;
        }
        return e;
    };
    for (const ProblemRow& row : ProblemTable()) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%04X", unsigned(row.code));
        out += std::string("| ") + code + " | `" + row.name + "` | " + cell(row.message) + " | " +
               cell(row.question) + " | " + cell(row.fix) + " | " + (row.preen ? "yes" : "no") + " |\n";
    }
    return out;
}

}  // namespace fsck
