// Shared command-line pieces of hpfs-ls and hpfs-get.
#include "readtools/options.h"

#include <cstdio>

#include "cmdline/options.h"

namespace readtools {

int CommonOption(int c, const char* arg, const char* program, void (*usage)(FILE*), int* partition) {
    switch (c) {
        case 'p':
            // -1 lies outside the exit codes 0 to 3, so the caller can tell a run that goes on
            // from one that ends.
            if (cmdline::ParsePartition(arg, partition)) return -1;
            std::fprintf(stderr, "%s: invalid partition number '%s'\n", program, arg);
            return kExitUsage;
        case 'h': usage(stdout); return kExitOk;
        case 'V': std::printf("%s %s\n", program, cmdline::kVersion); return kExitOk;
        // Unlike 'h', this prints to stderr and ends with 2.
        default: usage(stderr); return kExitUsage;
    }
}

}  // namespace readtools
