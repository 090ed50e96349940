// Shared command-line pieces of hpfs-ls and hpfs-get.
#include "readtools/options.h"

#include <cstdio>
#include <cstdlib>

namespace readtools {

bool ParsePartition(const std::string& text, int* partition) {
    if (text.empty()) return false;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (*end || v < 1 || v > 255) return false;
    *partition = int(v);
    return true;
}

const char* Version() { return "(hpfs-tools) 1.0"; }

int CommonOption(int c, const char* arg, const char* program, void (*usage)(FILE*), int* partition) {
    switch (c) {
        case 'p':
            if (ParsePartition(arg, partition)) return -1;
            std::fprintf(stderr, "%s: invalid partition number '%s'\n", program, arg);
            return kExitUsage;
        case 'h': usage(stdout); return kExitOk;
        case 'V': std::printf("%s %s\n", program, Version()); return kExitOk;
        default: usage(stderr); return kExitUsage;
    }
}

}  // namespace readtools
