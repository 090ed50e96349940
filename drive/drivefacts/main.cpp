// drivefacts: what the disk-access layer makes of a bound drive.
//
//   drivefacts [--drive LETTER=PATH[,...]] X:
//
// Opens the drive read-only, sharing it with everyone (the lenient way
// the repair programs use, so a damaged partition entry still shows), and
// prints the medium, the partition, the parameters and the boot record.
// Exit codes: 0 shown, 1 usage, 2 the drive cannot be opened.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "drive/drive_facts.h"
#include "drive/ruddock.h"
#include "platform/drivetable.h"
#include "platform/standard_streams.h"

namespace {

void Usage(FILE* out) {
    std::fprintf(out, "usage: drivefacts [drive options] X:\n%s", platform::DriveOptionsHelp());
}

// Takes a length because the boot record's name fields are fixed at 8 bytes and need not end in a
// zero. A zero byte comes out as a dot, while padding spaces stay. The cast matters: isprint is
// undefined for a negative char.
std::string Printable(const char* p, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += std::isprint(static_cast<unsigned char>(p[i])) ? p[i] : '.';
    return s;
}

// Type 7 has a double label because the recommended parameters give it to large removable media as
// well as to 1.44 MB drives.
const char* DeviceTypeName(uint8_t t) {
    switch (t) {
        case 0: return "360 KB diskette drive";
        case 1: return "1.2 MB diskette drive";
        case 2: return "720 KB diskette drive";
        case 5: return "fixed disk";
        case 7: return "1.44 MB diskette drive or other removable";
        case 9: return "2.88 MB diskette drive";
        default: return "other";
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (!platform::SecureStandardStreams()) return platform::kExitNoStandardStreams;
    // Gets argc and argv by address, so the check below counts only what the parser leaves: the
    // program name and one drive.
    switch (platform::ParseDriveOptions(&argc, &argv)) {
        case platform::ParseResult::Help: Usage(stdout); return 0;
        case platform::ParseResult::Error: Usage(stderr); return platform::kExitBadDriveOption;
        case platform::ParseResult::Ok: break;
    }
    // Accepts "c" and "C:" but not "C:\" or "CD". An empty argument already fails isalpha, so the
    // bytes after its terminator are not read.
    if (argc != 2 || !std::isalpha(static_cast<unsigned char>(argv[1][0])) ||
        (argv[1][1] != '\0' && (argv[1][1] != ':' || argv[1][2] != '\0'))) {
        Usage(stderr);
        return 1;
    }
    char letter = char(std::toupper(static_cast<unsigned char>(argv[1][0])));

    DriveRecord drive;
    ClearDriveRecord(&drive);
    drive.letter = letter;
    drive.openMode = kOpenModeReadOnly;
    drive.debugFlags = kDebugAltOpen;
    uint32_t rc = OpenDrive(&drive);
    // The flag applies to the open alone; the calls that follow run with no debug bits set.
    drive.debugFlags = 0;
    if (rc) {
        std::printf("   Drive %c: cannot be opened (%u): %s\n", letter, rc, ruddock::LastOpenFailure());
        return 2;
    }
    ruddock::DriveFacts f;
    ruddock::GetDriveFacts(&drive, &f);
    const hpfs::DeviceParams& p = drive.deviceBPB;
    hpfs::DeviceParams medium{};
    // Only the return code counts here. The block goes into a separate variable so that deviceBPB,
    // which p refers to and the lines below print, stays as the open left it.
    bool own = GetDeviceParams(&drive, &medium, kParamsMedium) == 0;

    std::printf("   Drive %c: %s (%s%s)\n", letter, f.path.c_str(), f.blockDevice ? "block device" : "image file",
                f.mediumPresent ? "" : ", no medium");
    std::printf("   Medium            %llu sectors\n", (unsigned long long)f.mediumSectors);
    if (!f.diskPath.empty()) std::printf("   Disk              %s (the partition's own disk)\n", f.diskPath.c_str());
    // GPT is tested first because such a partition is named by its type GUID, not by the one-byte
    // type the next branch prints.
    if (drive.partitioned && f.gpt)
        std::printf("   Partitioned       yes: GPT partition %d, type %s, starts at medium sector %llu\n", f.partition,
                    f.partitionTypeName.c_str(), (unsigned long long)f.volumeStart);
    else if (drive.partitioned)
        std::printf("   Partitioned       yes: partition %d, type %02X, starts at medium sector %llu\n", f.partition,
                    f.partitionType, (unsigned long long)f.volumeStart);
    else
        std::printf("   Partitioned       no\n");
    for (const auto& problem : f.tableProblems) std::printf("   Partition table   %s\n", problem.c_str());
    if (!f.mountedUse.empty()) std::printf("   Mounted           %s: not written while so\n", f.mountedUse.c_str());
    // Total sectors below is then the clamped size, so the entry's own count is shown here.
    if (f.truncated)
        std::printf("   Truncated         the entry gives %llu sectors; the volume ends with the medium\n",
                    (unsigned long long)f.entrySectors);
    // The temporary string lives until the end of the whole printf statement, which keeps its
    // c_str() valid.
    std::printf("   Removable         %s%s\n", drive.removable ? "yes" : "no",
                f.disketteDrive ? (", diskette drive of " + std::to_string(f.disketteKB) + " KB").c_str() : "");
    std::printf("   partTableSector   %d\n", drive.partTableSector);
    std::printf("   Hidden sectors    %u\n", p.Bpb.HiddenSectors.get());
    std::printf("   Total sectors     %llu\n", (unsigned long long)f.volumeSectors);
    std::printf("   Geometry          %u heads, %u sectors per track, %u cylinders\n", p.Bpb.Heads.get(),
                p.Bpb.SectorsPerTrack.get(), p.Cylinders.get());
    std::printf("   Device type       %u (%s), attributes %04X\n", p.DeviceType, DeviceTypeName(p.DeviceType),
                p.DeviceAttributes.get());
    // Can say "recommended" although a boot record is listed below: that line needs just the 55 AA
    // signature, while GetDeviceParams also wants 512-byte sectors, a cluster size and a sector
    // count.
    std::printf("   Parameters        %s\n", own ? "from the boot record" : "recommended (the boot record gives none)");
    const hpfs::BootRecord& b = drive.obr;
    if (b.BootSignature == hpfs::kBootSignature)
        std::printf("   Boot record       OEM \"%s\", file system \"%s\"\n", Printable(b.OemName, 8).c_str(),
                    Printable(b.FileSystem, 8).c_str());
    else
        std::printf("   Boot record       none (no 55 AA signature)\n");
    // Must follow GetDriveFacts and GetDeviceParams, as closing releases the state behind the
    // record that GetDeviceParams needs.
    CloseDrive(&drive);
    return 0;
}
