// engine-fsx — random file operations on an HPFS image (through the
// front ends' volume) or on a directory (a FUSE mount of one), each done
// the same way on a host directory, compared as they go (tests/engine/fsx.h).
//   engine-fsx [--seed N] [--ops N] [--check-every N] [--data-mb N] [--exact-case]
//              [--no-case-renames] [-v]
//              (--image IMAGE [--fresh FRESH] | --dir DIR) REFERENCE-DIR
// REFERENCE-DIR must be empty, and so must the volume or DIR. FRESH is a
// copy of the image as formatted: checkpoints then add up free space.
// --exact-case: DIR tells letter cases apart (a plain host directory).
// Prints "fsx: seed S: N operations, C checkpoints, F files, D
// directories, B bytes: no difference" or the first difference.
// Exit: 0 no difference, 1 a difference, 2 usage or setup.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/engine/fsx.h"

namespace {
int Usage() {
    std::fprintf(stderr,
                 "usage: engine-fsx [--seed N] [--ops N] [--check-every N] [--data-mb N] [--exact-case] [--no-case-renames] [-v]\n"
                 "                  (--image IMAGE [--fresh FRESH] | --dir DIR) REFERENCE-DIR\n");
    return 2;
}
}  // namespace

int main(int argc, char** argv) {
    fsx::Options o;
    std::string image, fresh, dir;
    bool verbose = false;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        std::string a = argv[i];
        auto value = [&](uint64_t* out) {
            if (i + 1 >= argc) return false;
            char* end = nullptr;
            *out = std::strtoull(argv[++i], &end, 10);
            return *end == 0;
        };
        uint64_t n = 0;
        if (a == "--seed" && value(&n)) o.seed = n;
        else if (a == "--ops" && value(&n)) o.operations = uint32_t(n);
        else if (a == "--check-every" && value(&n) && n > 0) o.checkEvery = uint32_t(n);
        else if (a == "--data-mb" && value(&n)) o.dataLimit = n << 20;
        else if (a == "--image" && i + 1 < argc) image = argv[++i];
        else if (a == "--fresh" && i + 1 < argc) fresh = argv[++i];
        else if (a == "--dir" && i + 1 < argc) dir = argv[++i];
        else if (a == "--exact-case") o.exactCase = true;
        else if (a == "--no-case-renames") o.caseRenames = false;
        else if (a == "-v") verbose = true;
        else return Usage();
    }
    if (i + 1 != argc || image.empty() == dir.empty()) return Usage();
    if (verbose) o.log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    std::string message;
    std::unique_ptr<fsx::Target> volume = image.empty() ? fsx::HostTarget(dir) : fsx::ImageTarget(image, fresh, &message);
    if (!volume) {
        std::fprintf(stderr, "engine-fsx: %s\n", message.c_str());
        return 2;
    }
    std::unique_ptr<fsx::Target> reference = fsx::HostTarget(argv[i]);
    fsx::Result r = fsx::Run(volume.get(), reference.get(), o);
    if (!r.failure.empty()) {
        std::printf("fsx: seed %llu: %s\n", (unsigned long long)o.seed, r.failure.c_str());
        return 1;
    }
    std::printf("fsx: seed %llu: %u operations, %u checkpoints, %u files, %u directories, %llu bytes: no difference\n",
                (unsigned long long)o.seed, r.operations, r.checkpoints, r.files, r.directories,
                (unsigned long long)r.bytes);
    return 0;
}
