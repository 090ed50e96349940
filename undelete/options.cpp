/*
 * Turns the argument list into one filled Command, or into a one-line reason and the usage exit
 * code. A getopt_long loop gathers the options first, then the arguments left over are split into
 * further sector numbers and the image, and last the combination of options decides the action.
 * That order shows: a bad option is reported even next to --help, while help and version are
 * settled before an image is required.
 */
#include "undelete/options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <getopt.h>

#include "cmdline/options.h"

namespace undelete {

namespace {

// The leading colon makes getopt_long return ':' for a missing value and '?' for an unknown
// option, so the two get different messages.
constexpr char kShort[] = ":lf:anu:hV";
// Starting at 1000 keeps these clear of the short option letters and of ':' and '?', which share
// the same switch.
enum LongOnly { kPartition = 1000, kName, kApplyUndo };

const option kLong[] = {
    {"list", no_argument, nullptr, 'l'},
    {"fnode", required_argument, nullptr, 'f'},
    {"name", required_argument, nullptr, kName},
    {"all", no_argument, nullptr, 'a'},
    {"dry-run", no_argument, nullptr, 'n'},
    {"undo", required_argument, nullptr, 'u'},
    {"apply-undo", required_argument, nullptr, kApplyUndo},
    {"partition", required_argument, nullptr, kPartition},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// Takes decimal digits only: strtoull by itself would also accept leading blanks and a sign, and
// would wrap "-1" to a huge value. With max 255, "255" passes and "256" fails. *value is written
// on success only.
bool Number(const std::string& text, uint64_t max, uint64_t* value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    // strtoull sets errno on overflow but does not clear it, so an old error would make a good
    // number fail.
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
    if (errno || v > max) return false;
    *value = v;
    return true;
}

}  // namespace

std::string Escaped(const std::string& text) { return cmdline::Printable(text, cmdline::Backslash::kKept); }

int ParseCommand(int argc, char** argv, Command* command, std::string* error) {
    *command = Command{};
    auto usage = [&](std::string why) {
        *error = std::move(why);
        return kExitUsage;
    };
    bool list = false, help = false, version = false;
    // Zero, not one, makes getopt start afresh, so a second call of ParseCommand does not go on
    // inside the previous argv. opterr = 0 silences getopt's own messages; the reason goes out
    // through *error.
    optind = 0;
    opterr = 0;
    int opt;
    while ((opt = getopt_long(argc, argv, kShort, kLong, nullptr)) != -1) {
        switch (opt) {
        case 'l': list = true; break;
        case 'a': command->all = true; break;
        case 'n': command->dryRun = true; break;
        case 'h': help = true; break;
        case 'V': version = true; break;
        case 'f': {
            // N, or several: N,N,...
            std::string text = optarg;
            // For "10,20" the first round cuts "10" and sets at to 3, the second finds no comma,
            // takes "20" and stops. An empty piece, as in "10,,20" or "10,", is refused by Number.
            size_t at = 0;
            for (;;) {
                size_t comma = text.find(',', at);
                std::string one = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
                uint64_t v = 0;
                // The limit is the largest int32_t, the type BringBack casts a sector to before
                // reading it.
                if (!Number(one, 0x7FFFFFFF, &v))
                    return usage("invalid fnode sector '" + Escaped(one) + "': a sector number as the list shows it");
                command->fnodes.push_back(uint32_t(v));
                if (comma == std::string::npos) break;
                at = comma + 1;
            }
            break;
        }
        case kName:
            if (!*optarg) return usage("option --name needs a pattern");
            command->names.push_back(optarg);
            break;
        case 'u':
            // An empty undoFile stands for "no --undo" in the checks below and in UndeleteStep, so
            // an empty value may not get through. The same holds for applyFile.
            if (!*optarg) return usage("option --undo needs a file name");
            command->undoFile = optarg;
            break;
        case kApplyUndo:
            if (!*optarg) return usage("option --apply-undo needs a file name");
            command->applyFile = optarg;
            break;
        case kPartition: {
            uint64_t v = 0;
            // 0 is refused because Command::partition uses it for "not given".
            if (!Number(optarg, 255, &v) || v < 1) return usage("invalid partition number '" + Escaped(optarg) + "'");
            command->partition = int(v);
            break;
        }
        case ':': return usage("option " + Escaped(cmdline::TypedOption(optopt, argv, optind)) + " needs a value");
        default: return usage(cmdline::UnknownOption(optopt, argv, optind, Escaped));
        }
    }
    if (help) {
        command->action = Command::Action::Help;
        return 0;
    }
    if (version) {
        command->action = Command::Action::Version;
        return 0;
    }
    // "--fnode N..." : after --fnode, more sector numbers may follow as
    // arguments of their own; the one argument that is no number is the
    // image (with only numbers, the last one is).
    std::vector<std::string> positional(argv + optind, argv + argc);
    // "-f 10 20 30 disk.img" leaves three arguments: 20 and 30 join the fnodes and disk.img stays.
    // In "-f 10 20 30" the 30 stays as the image, since nothing else was kept before it. A single
    // argument is the image even if it is all digits.
    if (!command->fnodes.empty() && positional.size() > 1) {
        std::vector<std::string> rest;
        for (size_t i = 0; i < positional.size(); ++i) {
            uint64_t v = 0;
            const bool last = i + 1 == positional.size();
            const bool numbersOnly = rest.empty() && last;
            if (!numbersOnly && Number(positional[i], 0x7FFFFFFF, &v)) {
                command->fnodes.push_back(uint32_t(v));
            } else {
                rest.push_back(positional[i]);
            }
        }
        // Two arguments that are no numbers both stay here, and the count check below refuses
        // them.
        positional = rest;
    }
    const int left = int(positional.size());
    const bool selecting = !command->fnodes.empty() || !command->names.empty() || command->all;
    if (!command->applyFile.empty()) {
        if (list || selecting) return usage("--apply-undo puts a volume back; it takes no --list, --fnode, --name or --all");
        if (!command->undoFile.empty()) return usage("--apply-undo and --undo do not go together");
        if (command->partition) return usage("--apply-undo takes the partition from the undo file; give no --partition");
        if (left > 1) return usage("only one image or device may be given");
        if (left == 1) command->image = positional[0];
        command->action = Command::Action::ApplyUndo;
        return 0;
    }
    if (left < 1) return usage("no image or device named");
    if (left > 1) return usage("only one image or device may be given");
    command->image = positional[0];
    if (list && selecting) return usage("--list lists; --fnode, --name and --all undelete: give one or the other");
    // Without a selection the action is List, whether or not -l was typed.
    if (!selecting) {
        if (command->dryRun || !command->undoFile.empty())
            return usage("--dry-run and --undo go with --fnode, --name or --all");
        command->action = Command::Action::List;
        return 0;
    }
    if (command->dryRun && !command->undoFile.empty())
        return usage("a dry run writes nothing, so it has nothing to undo: give --dry-run or --undo");
    command->action = Command::Action::Undelete;
    return 0;
}

// The exit codes in the last lines are written out by hand; keep them in step with the kExit
// constants.
std::string Usage() {
    return "Usage: hpfs-undelete [-l] [--partition N] IMAGE\n"
           "       hpfs-undelete (-f N[,N...] | --name PATTERN | -a)... [-n] [-u FILE] [--partition N] IMAGE [N...]\n"
           "       hpfs-undelete --apply-undo FILE [IMAGE]\n"
           "Find the deleted files and directories of an HPFS volume (an image file,\n"
           "a device, or one partition of either) and bring them back.\n\n"
           "  -l, --list               list every deleted file and directory (the default)\n"
           "  -f, --fnode=N[,N...]     undelete the files whose fnode sectors the list gives;\n"
           "                           more numbers may follow as arguments (-f 10 20 30)\n"
           "      --name=PATTERN       undelete the files whose names match PATTERN (shell\n"
           "                           wildcards, any case)\n"
           "  -a, --all                undelete everything the list shows as recoverable\n"
           "  -n, --dry-run            say what would be done; write nothing\n"
           "  -u, --undo=FILE          save every sector the run changes to FILE first\n"
           "      --apply-undo=FILE    put back the sectors FILE saved (on IMAGE, or where\n"
           "                           FILE says they belong)\n"
           "      --partition=N        work on partition N of a whole-disk image or device\n"
           "  -h, --help               this text\n"
           "  -V, --version            print the version and exit\n\n"
           "Exit status: 0 everything asked for came back, 1 some did not, 2 usage error,\n"
           "8 the volume could not be read.\n";
}

}  // namespace undelete
