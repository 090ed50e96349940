/*
 * Turns the argument vector into an Options record before any volume is opened. Switches are read
 * first, then exactly two operands, the image and the mount point. The result tells the caller to
 * go on or which exit code to end with; in the latter case the record may be only partly filled.
 */
#include "fuse/fuse_options.h"

#include <getopt.h>

#include <cstdio>
#include <sstream>

#include "readtools/options.h"

namespace hpfsfuse {
namespace {

constexpr char kProgram[] = "hpfs-fuse";

void Usage(FILE* to) {
    std::fprintf(to,
                 "Usage: %s [-f] [-o OPTIONS] [--partition N] IMAGE MOUNTPOINT\n"
                 "Mount an HPFS image or device in user space, for reading and writing.\n\n"
                 "  -o ro             read only (-o rw, the default, reads and writes)\n"
                 "  -o OPTION,...     other mount options, handed to FUSE (allow_other, ...)\n"
                 "  -f                stay in the foreground (otherwise: into the background\n"
                 "                    once the mount is up)\n"
                 "  -d                FUSE debug output (implies -f)\n"
                 "  --partition N     the volume is partition N (1-4 primary, 5 on logical) of the disk\n"
                 "  -h, --help        this text\n"
                 "  -V, --version     version\n"
                 "Unmount with fusermount3 -u MOUNTPOINT; the image is complete and marked\n"
                 "clean when hpfs-fuse has ended.\n",
                 kProgram);
}

}  // namespace

int ParseOptions(int argc, char** argv, Options* out) {
    // Long options return short codes, so one switch handles both forms. The code 'p' is not in
    // the short option string, so partition has only its long form.
    static const option kLong[] = {{"partition", required_argument, nullptr, 'p'},
                                   {"help", no_argument, nullptr, 'h'},
                                   {"version", no_argument, nullptr, 'V'},
                                   {nullptr, 0, nullptr, 0}};
    optind = 1;
    opterr = 1;
    int c;
    // The leading + stops the scan at the first operand: in "disk.img /mnt -f" the -f counts as a
    // third operand and the run ends as a usage error.
    while ((c = getopt_long(argc, argv, "+fdo:hV", kLong, nullptr)) != -1) {
        switch (c) {
            case 'f': out->foreground = true; break;
            case 'd': out->debug = out->foreground = true; break;
            case 'o': {
                std::stringstream list(optarg);
                std::string item;
                // Items apply from left to right and the last of ro and rw wins:
                // "ro,allow_other,,rw" leaves the volume writable, hands on allow_other and drops
                // the empty item.
                while (std::getline(list, item, ',')) {
                    if (item == "ro") out->readOnly = true;
                    else if (item == "rw") out->readOnly = false;
                    else if (!item.empty()) out->fuseOptions.push_back(item);
                }
                break;
            }
            default: {
                // A negative result means the option was taken and scanning continues; anything
                // else is the exit code.
                int rc = readtools::CommonOption(c, optarg, kProgram, Usage, &out->partition);
                if (rc >= 0) return rc;
            }
        }
    }
    if (argc - optind != 2) {
        std::fprintf(stderr, "%s: %s\n", kProgram,
                     argc - optind < 2 ? "an image and a mount point are needed" : "too many arguments");
        Usage(stderr);
        return kExitUsage;
    }
    out->image = argv[optind];
    out->mountpoint = argv[optind + 1];
    // Zero is already the exit code for success, so going on needs a negative value.
    return -1;
}

}  // namespace hpfsfuse
