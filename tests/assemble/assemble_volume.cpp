// assemble_volume: writes an assembled HPFS volume into an image file, or
// checks the volume of an image, for the scenarios that hand such images to
// other tools.
//
//   assemble_volume make IMAGE SECTORS [--partitioned] [--bad S,S,...] [--label TEXT]
//   assemble_volume check IMAGE
//
// make creates (or replaces) the sparse image, the volume alone or as
// partition 1 of an sfdisk-labelled disk, assembles the volume and runs the
// volume check on it; check runs the volume check only. Both print the
// check result and exit 0 when it is 0, 1 otherwise, 2 for a usage error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "drive/ruddock.h"
#include "tests/support/volume_fixture.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: assemble_volume make IMAGE SECTORS [--partitioned] [--bad S,S,...] [--label TEXT]\n"
                 "       assemble_volume check IMAGE\n");
    return 2;
}

int Check(const std::string& path) {
    DriveRecord drive;
    if (uint32_t rc = volume_fixture::OpenImage('H', path, &drive)) {
        std::printf("%s: OpenDrive returned %u\n", path.c_str(), rc);
        return 1;
    }
    uint32_t result = CheckHPFS(&drive);
    std::printf("%s: %u sectors, root fnode %u, CheckHPFS 0x%X\n", path.c_str(),
                drive.superblock.TotalSectors.get(), drive.superblock.RootFnode.get(), result);
    CloseDrive(&drive);
    return result == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    std::string command = argv[1];
    std::string path = argv[2];
    if (command == "check" && argc == 3) return Check(path);
    if (command != "make" || argc < 4) return Usage();

    char* end = nullptr;
    unsigned long sectors = std::strtoul(argv[3], &end, 0);
    if (*end || sectors == 0 || sectors > 0xFFFFFFFFul) return Usage();
    volume_fixture::ImageShape image;
    image.path = path;
    image.volumeSectors = uint32_t(sectors);
    volume_fixture::AssembleOptions options;
    for (int i = 4; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--partitioned") {
            image.partitioned = true;
        } else if (a == "--label" && i + 1 < argc) {
            options.label = argv[++i];
        } else if (a == "--bad" && i + 1 < argc) {
            for (char* p = argv[++i]; *p;) {
                unsigned long s = std::strtoul(p, &end, 0);
                if (end == p) return Usage();
                options.badSectors.push_back(uint32_t(s));
                p = *end == ',' ? end + 1 : end;
            }
        } else {
            return Usage();
        }
    }

    std::string error = volume_fixture::CreateImage(image);
    if (!error.empty()) {
        std::printf("%s\n", error.c_str());
        return 1;
    }
    volume_fixture::AssembleResult r = volume_fixture::AssembleImage('H', path, options);
    if (!r.ok()) {
        std::printf("%s: step %d (%s) failed with %d\n", path.c_str(), r.step, r.what.c_str(), r.status);
        return 1;
    }
    return Check(path);
}
