// Ravelin's command line: d: [/B] [/2880] [/1440] [/720] [/1200] [/360].
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "bootfix/ravelin.h"

namespace ravelin {

void PrintUsage() {
    std::printf("\n To repare a Boot Record type:\n"
                "           Ravelin d: [/B] [/2880] [/1440] [/720] [/1200] [/360]\n\n"
                "   A drive letter must be specified and must be the first parameter.\n"
                "   /B will stop Ravelin from modifying a bootstrap program.\n"
                "     With this switch, Ravelin will not add the boot-through\n"
                "     program to a floppy.  Use it to keep boot drives bootable.\n"
                "   For floppy disks other than the default size for the drive,\n"
                "     Ravelin may need the size given on the command line.\n\n");
}

// Fills the options from argv and ignores arguments it does not know. On false the options hold
// their defaults, because the drive is set only after its checks.
bool ParseArguments(int argc, char** argv, Options* options) {
    *options = Options{};
    if (argc < 2) return false;
    const std::string first = argv[1];
    // Exactly a letter and a colon: "c:" passes, "c:\" does not.
    if (first.size() != 2 || first[1] != ':') return false;
    // toupper is undefined for negative values other than EOF, which a plain char above 127 may
    // be, hence the cast.
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(first[0])));
    if (letter < 'A' || letter > 'Z') return false;
    options->drive = letter;

    static const struct {
        const char* text;
        uint32_t kilobytes;
    } kSizes[] = {{"/360", 360}, {"/720", 720}, {"/1440", 1440}, {"/2880", 2880}, {"/1200", 1200}};

    // The drive itself takes part in the scan, and the first size switch
    // ends it: what follows is not looked at.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // A leading dash counts as a slash, so "-720" and "-b" work like "/720" and "/B".
        if (!arg.empty() && arg[0] == '-') arg[0] = '/';
        for (const auto& size : kSizes) {
            if (arg == size.text) {
                options->sizeKB = size.kilobytes;
                // Switches count only up to here: "c: /B /1440" keeps the bootstrap, while "c:
                // /1440 /B" returns before /B is seen.
                return true;
            }
        }
        if (arg.size() == 2 && arg[0] == '/' && std::toupper(static_cast<unsigned char>(arg[1])) == 'B')
            options->keepBootstrap = true;
    }
    return true;
}

}  // namespace ravelin
