#include <cctype>
#include <cstdio>
#include <cstring>

#include "bootblock/castella.h"

namespace castella {

namespace {

const char kUsage[] =
    "  To use Castella type:\n\n"
    "         Castella d: [/s] [/r] [filename]\n\n"
    "  d:  A drive letter must be specified on the command line.\n"
    "      Only HPFS drives will be processed.\n"
    "  /s (store) will store the drive's bootblock to a file named\n"
    "      CASTELLA.dDR  where d is the drive letter\n"
    "  /r (restore) restores the drive's bootblock from a file named\n"
    "      CASTELLA.dDR  where d is the drive letter\n"
    "  filename  can replace the default filename.\n";

int Usage(int code) {
    fputs(kUsage, stdout);
    return code;
}

}  // namespace

int ParseArguments(int argc, char** argv, Options* options) {
    *options = Options{};
    bool haveName = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        size_t len = strlen(arg);
        if (len != 2) {
            // A file name. Its case is kept: host file names are case
            // sensitive, and the upper-cased form would name another file.
            if (haveName) return Usage(1);
            // The name buffer holds 259 characters; a longer name is
            // refused rather than cut, so we never write to a file the
            // user did not name.
            if (len >= kNameBuffer) return Usage(1);
            options->fileName = arg;
            haveName = true;
            continue;
        }
        char a = char(toupper(static_cast<unsigned char>(arg[0])));
        char b = char(toupper(static_cast<unsigned char>(arg[1])));
        if ((a == '/' || a == '-') && (b == 'S' || b == 'R')) {
            if (options->mode != Mode::None) return Usage(1);
            options->mode = b == 'S' ? Mode::Save : Mode::Restore;
        } else if (a >= 'A' && a <= 'Z' && b == ':') {
            if (options->drive) return Usage(1);
            options->drive = a;
        } else {
            return Usage(2);
        }
    }
    if (!options->drive || options->mode == Mode::None) return Usage(3);
    return 0;
}

std::string DefaultFileName(char letter) {
    std::string name = "CASTELLA.CDR";
    name[9] = letter;
    return name;
}

std::string BackupFileName(char letter, int index) {
    std::string name = "OLDCSTLA.XDR";
    name[9] = letter;
    if (index >= 0) name[11] = char('0' + index);
    return name;
}

}  // namespace castella
