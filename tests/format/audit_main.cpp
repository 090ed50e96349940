// format-audit [--drive X=IMAGE[,part=N]...] X:
// Prints the audit of a formatted volume as key=value lines; exit status 0
// when the volume is sound, 1 when not, 2 when it cannot be opened.
#include <cstdio>

#include "audit.h"
#include "drive/ruddock.h"
#include "platform/drivetable.h"

int main(int argc, char** argv) {
    if (platform::ParseDriveOptions(&argc, &argv) != platform::ParseResult::Ok || argc != 2 || !argv[1][0]) {
        std::fprintf(stderr, "usage: format-audit --drive X=IMAGE[,part=N] X:\n");
        return 2;
    }
    DriveRecord d{};
    d.letter = char(argv[1][0] & ~0x20);
    d.openMode = kOpenModeReadOnly;
    if (uint32_t rc = OpenDrive(&d)) {
        std::fprintf(stderr, "format-audit: cannot open %c: (%u)\n", d.letter, rc);
        return 2;
    }
    audit::Report r = audit::Audit(&d);
    std::fputs(audit::Describe(r).c_str(), stdout);
    CloseDrive(&d);
    return r.Sound() ? 0 : 1;
}
