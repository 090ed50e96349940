// mkfs.hpfs: the formatter in the manner of the mkfs family.
//
//   mkfs.hpfs [-L label] [-c] [-w] [-q] [--partition N] DEVICE-OR-IMAGE
//
// Runs the very procedure pelmark runs, with every question answered yes:
// -c verifies the surface (pelmark's /V), -w writes over all of it (/W),
// -q prints nothing but failures, and --partition N formats partition N of
// a whole-disk image or device instead of the whole of it. Exit status 0
// on success, else the formatter's status.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "drive/drive_facts.h"
#include "drive/ruddock.h"
#include "format/build_debug.h"
#include "format/ending.h"
#include "format/options.h"
#include "format/procedure.h"
#include "format/status.h"
#include "platform/doscalls.h"
#include "platform/drivetable.h"
#include "platform/standard_streams.h"
#include "platform/keys.h"

namespace {

constexpr char kLetter = 'C';
constexpr int kUsageStatus = 2;  // the mkfs family's status for a usage error
constexpr char kProgram[] = "mkfs.hpfs";

DriveRecord g_drive;

void Usage(FILE* to) {
    std::fprintf(to,
                 "Usage: %s [-L label] [-c] [-w] [-q] [--partition N] DEVICE-OR-IMAGE\n"
                 "Make an HPFS file system on a device, an image file or one partition of it.\n\n"
                 "  -L label          volume label (up to 11 characters)\n"
                 "  -c                verify the surface and record bad sectors\n"
                 "  -w                write over the whole volume and record bad sectors\n"
                 "  -q                quiet: print failures only\n"
                 "  --partition N     format partition N (1-4 primary, 5 on logical) of the disk\n"
                 "  -h, --help        this text\n"
                 "  -V, --version     version\n",
                 kProgram);
}

// The formatter's message without its indentation, as one line for stderr.
std::string Plain(const std::string& message) {
    std::string out;
    bool lineStart = true;
    for (char c : message) {
        if (c == '\n') {
            if (!out.empty() && out.back() != ' ') out += ' ';
            lineStart = true;
            continue;
        }
        if (lineStart && c == ' ') continue;
        lineStart = false;
        out += c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    std::string squeezed;
    for (char c : out)
        if (!(c == ' ' && !squeezed.empty() && squeezed.back() == ' ')) squeezed += c;
    return squeezed;
}

}  // namespace

int main(int argc, char** argv) {
    if (!platform::SecureStandardStreams()) return platform::kExitNoStandardStreams;
    std::string label, device;
    bool verify = false, wipe = false, quiet = false;
    int partition = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const char* what) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s: option %s needs %s\n", kProgram, a.c_str(), what);
                std::exit(kUsageStatus);
            }
            return argv[++i];
        };
        if (a == "-L") label = value("a label");
        else if (a.rfind("-L", 0) == 0 && a.size() > 2) label = a.substr(2);
        else if (a == "-c") verify = true;
        else if (a == "-w") wipe = true;
        else if (a == "-q") quiet = true;
        else if (a == "--partition" || a.rfind("--partition=", 0) == 0) {
            std::string n = a == "--partition" ? value("a number") : a.substr(12);
            char* end = nullptr;
            long v = std::strtol(n.c_str(), &end, 10);
            if (n.empty() || *end || v < 1 || v > 255) {
                std::fprintf(stderr, "%s: invalid partition number '%s'\n", kProgram, n.c_str());
                return kUsageStatus;
            }
            partition = int(v);
        } else if (a == "-h" || a == "--help") {
            Usage(stdout);
            return 0;
        } else if (a == "-V" || a == "--version") {
            std::printf("%s (hpfs-tools) 1.0\n", kProgram);
            return 0;
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "%s: unknown option %s\n", kProgram, a.c_str());
            Usage(stderr);
            return kUsageStatus;
        } else if (device.empty()) {
            device = a;
        } else {
            std::fprintf(stderr, "%s: only one device may be given\n", kProgram);
            return kUsageStatus;
        }
    }
    if (device.empty()) {
        Usage(stderr);
        return kUsageStatus;
    }
    if (label.size() > 11)
        std::fprintf(stderr, "%s: label '%s' cut to 11 characters\n", kProgram, label.c_str());
    if (access(device.c_str(), R_OK | W_OK) != 0) {
        std::fprintf(stderr, "%s: cannot open %s: %s; %s\n", kProgram, device.c_str(), std::strerror(errno),
                     errno == ENOENT ? "check the path" : "check its permissions, or run as a user who may write it");
        return format::kStatusCannotAccess;
    }

    platform::DriveBinding binding;
    binding.letter = kLetter;
    binding.path = device;
    binding.partition = partition;
    platform::BindDrive(binding);

    // A whole disk with a partition table is formatted only partition by
    // partition: the table and the other partitions are not ours to wipe.
    // A partition device (/dev/sdb1) begins with its own volume.
    if (!partition && ruddock::HoldsPartitionTable(device)) {
        std::fprintf(stderr, "%s: %s holds a partition table; name the partition to format with --partition N\n",
                     kProgram, device.c_str());
        return kUsageStatus;
    }

    format::Options options;
    options.drive[0] = kLetter;
    options.drive[1] = ':';
    options.verify = verify;
    options.wipe = wipe;
    std::strncpy(options.label, label.c_str(), 11);

    // Quiet: the procedure's messages and progress lines go nowhere.
    if (quiet) {
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            std::fflush(stdout);
            dup2(null, STDOUT_FILENO);
            close(null);
        }
    }

    format::InstallEnding(&g_drive, false);

    format::Hooks hooks;
    hooks.ask = [](const char*) {
        platform::KeepRunningWithoutTerminal();  // the writes begin: a hangup must not cut them short
        return true;
    };
    hooks.debugWord = format::kBuildDebugWord;
    format::Outcome out = format::RunFormat(&g_drive, options, hooks);
    format::ReleaseDrive(&g_drive);  // while every library's own state still stands
    std::fflush(stdout);
    if (out.status) {
        std::string why = Plain(format::FailureMessage(out.status, kLetter, out.code));
        for (const char* drive : {"drive C: ", "drive C:"}) {
            if (auto at = why.find(drive); at != std::string::npos) why.replace(at, std::strlen(drive), "");
        }
        const char* open = ruddock::LastOpenFailure();
        if (out.status == format::kStatusCannotAccess && *open) why = std::string("cannot open: ") + open;
        if (out.status == format::kStatusInUse && *ruddock::LastLockFailure()) why = ruddock::LastLockFailure();
        if (out.status == format::kStatusWriteFailed) why = "cannot write sector " + std::to_string(out.code);
        std::fprintf(stderr, "%s: %s: %s\n", kProgram, device.c_str(), why.c_str());
        return out.status;
    }
    return 0;
}
