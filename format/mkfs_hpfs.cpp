// mkfs.hpfs: the formatter in the manner of the mkfs family.
//
//   mkfs.hpfs [-cnqvwV] [-L label] [-i serial] [-l file] [--partition N]
//             [--] DEVICE-OR-IMAGE
//
// Runs the very procedure pelmark runs, with every question answered yes:
// -c verifies the surface (pelmark's /V), -w writes over all of it (/W),
// -l adds known bad sectors to the list, -i gives the serial number, -q
// prints nothing but failures, -v prints what was made, -n what would be
// made without writing anything, and --partition N formats partition N of
// a whole-disk image or device instead of the whole of it. Exit status 0
// on success, 2 for a usage error, else the formatter's status. The
// command line is parsed in format/mkfs_options.cpp.
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "cmdline/options.h"
#include "drive/drive_facts.h"
#include "drive/ruddock.h"
#include "format/build_debug.h"
#include "format/ending.h"
#include "format/mkfs_options.h"
#include "format/options.h"
#include "format/procedure.h"
#include "format/status.h"
#include "format/summary.h"
#include "platform/doscalls.h"
#include "platform/drivetable.h"
#include "platform/standard_streams.h"
#include "platform/keys.h"

namespace {

constexpr char kLetter = 'C';
constexpr int kUsageStatus = format::kMkfsUsageStatus;
constexpr char kProgram[] = "mkfs.hpfs";

DriveRecord g_drive;

int UsageError(const std::string& why) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram, why.c_str(), kProgram);
    return kUsageStatus;
}

// The -l file: read whole, before anything is opened for writing.
bool ReadBadBlocks(const std::string& path, std::vector<uint32_t>* sectors) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    if (!in || in.bad()) {
        std::fprintf(stderr, "%s: cannot read the bad block list %s: %s\n", kProgram,
                     format::Escaped(path).c_str(), std::strerror(errno));
        return false;
    }
    std::string why;
    if (!format::ParseBadBlocks(text.str(), sectors, &why)) {
        std::fprintf(stderr, "%s: %s: %s\n", kProgram, format::Escaped(path).c_str(), why.c_str());
        return false;
    }
    return true;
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
    format::MkfsCommand cmd;
    std::string why;
    if (format::ParseMkfsCommand(argc, argv, &cmd, &why) != 0) return UsageError(why);
    if (cmd.action == format::MkfsCommand::Action::Help) {
        std::printf("%s", format::MkfsUsage().c_str());
        return 0;
    }
    if (cmd.action == format::MkfsCommand::Action::Version) {
        std::printf("%s %s\n", kProgram, cmdline::kVersion);
        return 0;
    }
    const std::string& device = cmd.device;
    const std::string& label = cmd.label;
    const int partition = cmd.partition;
    if (label.size() > 11)
        std::fprintf(stderr, "%s: label '%s' cut to 11 characters\n", kProgram, label.c_str());
    std::vector<uint32_t> knownBad;
    if (!cmd.badBlocksFile.empty() && !ReadBadBlocks(cmd.badBlocksFile, &knownBad)) return kUsageStatus;
    // A dry run needs no more than to read the device.
    if (access(device.c_str(), cmd.dryRun ? R_OK : R_OK | W_OK) != 0) {
        std::fprintf(stderr, "%s: cannot open %s: %s; %s\n", kProgram, device.c_str(), std::strerror(errno),
                     errno == ENOENT ? "check the path" : "check its permissions, or run as a user who may write it");
        return format::kStatusCannotAccess;
    }

    platform::DriveBinding binding;
    binding.letter = kLetter;
    binding.path = device;
    binding.partition = partition;
    binding.writesInMemory = cmd.dryRun;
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
    // A dry run runs no surface test: a wipe would hold the whole volume
    // in memory, and what it would find is not known before it runs.
    options.verify = cmd.verify && !cmd.dryRun;
    options.wipe = cmd.wipe && !cmd.dryRun;
    std::strncpy(options.label, label.c_str(), 11);
    options.serialGiven = cmd.serialGiven;
    options.serial = cmd.serial;
    options.knownBad = knownBad;

    // Quiet, and a dry run: the procedure's messages and progress lines go
    // nowhere (a dry run prints its own account instead).
    int savedOut = -1;
    if (cmd.quiet || cmd.dryRun) {
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            std::fflush(stdout);
            savedOut = dup(STDOUT_FILENO);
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
    std::string summary;
    if (cmd.verbose || cmd.dryRun)
        hooks.made = [&summary, &cmd](const DriveRecord& d) { summary = format::DescribeVolume(d, cmd.dryRun); };
    format::Outcome out = format::RunFormat(&g_drive, options, hooks);
    format::ReleaseDrive(&g_drive);  // while every library's own state still stands
    std::fflush(stdout);
    if (savedOut >= 0) {
        dup2(savedOut, STDOUT_FILENO);
        close(savedOut);
    }
    if (!out.status && !summary.empty()) {
        std::printf("%s", summary.c_str());
        if (cmd.dryRun && (cmd.verify || cmd.wipe))
            std::printf("  (no surface test in a dry run: the bad sectors -%s would find join the list)\n",
                        cmd.wipe ? "w" : "c");
        std::fflush(stdout);
    }
    if (out.status) {
        std::string why = Plain(format::FailureMessage(out.status, kLetter, out.code));
        for (const char* drive : {"drive C: ", "drive C:"}) {
            if (auto at = why.find(drive); at != std::string::npos) why.replace(at, std::strlen(drive), "");
        }
        const char* open = ruddock::LastOpenFailure();
        if (out.status == format::kStatusCannotAccess && *open) why = std::string("cannot open: ") + open;
        if (out.status == format::kStatusInUse && *ruddock::LastLockFailure()) why = ruddock::LastLockFailure();
        if (out.status == format::kStatusWriteFailed) why = "cannot write sector " + std::to_string(out.code);
        if (out.status == format::kStatusDiskBad && !knownBad.empty())
            why = "bad sectors can be recorded only in a partition: this volume has no partition table "
                  "(format a partition of it, or --partition N of the whole disk)";
        std::fprintf(stderr, "%s: %s: %s\n", kProgram, device.c_str(), why.c_str());
        return out.status;
    }
    return 0;
}
