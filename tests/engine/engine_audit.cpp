// engine-audit IMAGE [FRESH] — a test helper for the scenarios: the
// whole-volume audit of the engine's tests (audit.cpp, the volume
// library's reading functions only) on an image the programs wrote.
// FRESH is a copy of the image taken right after it was formatted: its
// bitmaps tell what the system structures use, so that free space can be
// added up. Prints
//   audit ok files N dirs N trees N dnodes N free N
// (trees: files with allocation sectors; dnodes: of the largest
// directory; free: sectors free in the bitmaps, with FRESH only), or
// "audit: " and the first finding.
// Exit: 0 sound, 1 a finding, 2 usage.
#include <cstdio>
#include <string>

#include "tests/engine/engine_volume.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: engine-audit IMAGE [FRESH]\n");
        return 2;
    }
    engine_test::Baseline base;
    if (argc == 3) {
        std::string e = engine_test::ReadBaseline(argv[2], &base);
        if (!e.empty()) {
            std::printf("audit: the fresh image: %s\n", e.c_str());
            return 1;
        }
    }
    engine_test::AuditFigures f;
    std::string e = engine_test::Audit(argv[1], argc == 3 ? &base : nullptr, &f);
    if (!e.empty()) {
        std::printf("audit: %s\n", e.c_str());
        return 1;
    }
    std::printf("audit ok files %u dirs %u trees %u dnodes %u", f.files, f.directories, f.treeFiles, f.mostDnodes);
    if (argc == 3) std::printf(" free %u", f.freeSectors);
    std::printf("\n");
    return 0;
}
