// Shared command-line pieces of hpfs-ls and hpfs-get.
#include "readtools/options.h"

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

}  // namespace readtools
