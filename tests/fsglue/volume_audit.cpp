// volume-audit [--crashed] FRESH IMAGE: the engine tests' whole-volume audit for the
// scenarios. FRESH is a copy of the volume as it was formatted (its
// bitmaps tell what the system structures use); IMAGE the same volume
// after the programs changed it. Prints "audit ok: N files, M directories"
// or the first finding. --crashed: the program writing it was killed, so the
// dirty bit may be set and free space lost (sectors marked used that
// nothing uses); everything else must hold. Exit: 0 sound, 1 a finding,
// 2 usage.
#include <cstdio>
#include <string>

#include "tests/engine/engine_volume.h"

int main(int argc, char** argv) {
    bool crashed = argc == 4 && std::string(argv[1]) == "--crashed";
    if (crashed) {
        --argc;
        ++argv;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: volume-audit [--crashed] FRESH IMAGE\n");
        return 2;
    }
    engine_test::Baseline base;
    if (std::string e = engine_test::ReadBaseline(argv[1], &base); !e.empty()) {
        std::printf("the fresh volume: %s\n", e.c_str());
        return 1;
    }
    engine_test::AuditFigures figures;
    if (std::string e = engine_test::Audit(argv[2], &base, &figures, crashed); !e.empty()) {
        std::printf("%s\n", e.c_str());
        return 1;
    }
    std::printf("audit ok: %u files, %u directories\n", figures.files, figures.directories);
    return 0;
}
