// hpfs-info: what an HPFS volume's system structures say, as text.
//
//   hpfs-info [--partition N] [--sector N] IMAGE
//
// Opens the image or device read-only (partition N of a whole disk with
// --partition), runs the volume check and prints the boot record,
// superblock and spareblock tables, the check report, the partition entry
// and the bad sector and hot-fix lists; with --sector N instead the
// classification of sector N (negative: before the volume) and a dump of
// it. Nothing is ever written. Exit status: 0 the check found nothing
// wrong, 1 it reported damage (or the sector asked for could not be read),
// 2 a usage error, 3 the image could not be opened.
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cmdline/options.h"
#include "drive/drive_facts.h"
#include "drive/ruddock.h"
#include "drive/volume_check.h"
#include "hpfs/classify.h"
#include "hpfs/sectorio.h"
#include "info/report.h"
#include "platform/drivetable.h"
#include "platform/standard_streams.h"
#include "platform/vio.h"

namespace {

constexpr char kProgram[] = "hpfs-info";
constexpr char kLetter = 'C';
constexpr int kExitOk = 0;
constexpr int kExitDamage = 1;
constexpr int kExitUsage = 2;
constexpr int kExitCannotOpen = 3;

void Usage(FILE* to) {
    std::fprintf(to,
                 "Usage: %s [--partition N] [--sector N] IMAGE\n"
                 "Show the system structures of an HPFS volume and check them; nothing is written.\n\n"
                 "  --partition N     the volume is partition N (1-4 primary, 5 on logical) of the disk\n"
                 "  -s, --sector N    describe sector N of the volume (negative: before it) and dump it\n"
                 "  -h, --help        this text\n"
                 "  -V, --version     version\n"
                 "Exit status: 0 nothing wrong, 1 the check reported damage, 2 usage, 3 cannot open.\n",
                 kProgram);
}

bool Number(const char* text, long lo, long hi, long* out) {
    if (!text || !*text) return false;
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text, &end, 0);
    if (errno || *end || v < lo || v > hi) return false;
    *out = v;
    return true;
}

DriveRecord g_drive;

}  // namespace

int main(int argc, char** argv) {
    if (!platform::SecureStandardStreams()) return platform::kExitNoStandardStreams;
    long partition = 0, sector = 0;
    bool wantSector = false;
    static const option longOptions[] = {
        {"partition", required_argument, nullptr, 'p'},
        {"sector", required_argument, nullptr, 's'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    int c;
    while ((c = getopt_long(argc, argv, "s:hV", longOptions, nullptr)) != -1) {
        switch (c) {
            case 'p':
                if (!Number(optarg, 1, 255, &partition)) {
                    std::fprintf(stderr, "%s: invalid partition number '%s'\n", kProgram, optarg);
                    return kExitUsage;
                }
                break;
            case 's':
                if (!Number(optarg, INT32_MIN, INT32_MAX, &sector)) {
                    std::fprintf(stderr, "%s: invalid sector number '%s'\n", kProgram, optarg);
                    return kExitUsage;
                }
                wantSector = true;
                break;
            case 'h': Usage(stdout); return kExitOk;
            case 'V': std::printf("%s %s\n", kProgram, cmdline::kVersion); return kExitOk;
            default: Usage(stderr); return kExitUsage;
        }
    }
    if (argc - optind != 1) {
        if (argc - optind > 1) std::fprintf(stderr, "%s: only one image may be given\n", kProgram);
        Usage(stderr);
        return kExitUsage;
    }
    const std::string path = argv[optind];

    platform::DriveBinding binding;
    binding.letter = kLetter;
    binding.path = path;
    binding.partition = int(partition);
    platform::BindDrive(binding);

    ClearDriveRecord(&g_drive);
    g_drive.letter = kLetter;
    g_drive.openMode = kOpenModeReadOnly;
    if (uint32_t rc = OpenDrive(&g_drive); rc != 0) {
        const char* why = ruddock::LastOpenFailure();
        if (why && *why)
            std::fprintf(stderr, "%s: %s: cannot open: %s\n", kProgram, path.c_str(), why);
        else
            std::fprintf(stderr, "%s: %s: cannot open (error %u)\n", kProgram, path.c_str(), rc);
        return kExitCannotOpen;
    }
    const uint32_t check = volcheck::ClassifyVolume(&g_drive);

    int status = check ? kExitDamage : kExitOk;
    if (wantSector) {
        SectorClass sc{};
        sc.sector = int32_t(sector);
        uint8_t data[512] = {};
        uint32_t rc = ReadSector(&g_drive, &sc, data);
        if (!sc.sectorValid) {
            std::fprintf(stderr, "%s: %s: sector %ld is not on the volume\n", kProgram, path.c_str(), sector);
            status = kExitDamage;
        } else if (rc != 0) {
            std::fprintf(stderr, "%s: %s: sector %ld could not be read (error %u)\n", kProgram, path.c_str(), sector,
                         rc);
            status = kExitDamage;
        } else {
            WhatIsIt(&g_drive, &sc, data);
            info::PrintSector(g_drive, sc, data);
        }
    } else {
        info::PrintReport(g_drive, check);
    }
    vio::Flush();
    std::fflush(stdout);
    CloseDrive(&g_drive);
    if (std::ferror(stdout)) {
        std::fprintf(stderr, "%s: write error on standard output\n", kProgram);
        return kExitDamage;
    }
    return status;
}
