// fsck.hpfs: checks a whole HPFS volume and repairs what can be repaired
// safely, in the conventions of the fsck family (fsck/options.h holds the
// command line and the exit codes, fsck/check.h the check itself).
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "cmdline/options.h"
#include "drive/drive_facts.h"
#include "drive/ruddock.h"
#include "drive/undo.h"
#include "fsck/check.h"
#include "fsck/options.h"
#include "platform/drivetable.h"
#include "platform/standard_streams.h"

namespace {

constexpr char kLetter = 'C';
constexpr char kProgram[] = "fsck.hpfs";
constexpr uint32_t kDirtyBit = 0x1;

volatile int g_interrupted = 0;   // set by SIGINT and SIGTERM
void OnInterrupt(int) { g_interrupted = 1; }

int UsageError(const std::string& why) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram, why.c_str(), kProgram);
    return fsck::kExitUsage;
}

// Progress: lines "pass done total device" to a -C descriptor, else a
// percentage on the terminal that is erased again.
struct ProgressOut {
    int fd = -1;
    bool terminal = false;
    std::string device;
    int lastPercent = -1;
    int lastPass = 0;
    void operator()(int pass, uint64_t done, uint64_t total) {
        int percent = total ? int(done * 100 / total) : 100;
        if (percent == lastPercent && pass == lastPass) return;
        lastPercent = percent;
        lastPass = pass;
        if (fd >= 0) {
            dprintf(fd, "%d %llu %llu %s\n", pass, static_cast<unsigned long long>(done),
                    static_cast<unsigned long long>(total), device.c_str());
        } else if (terminal) {
            std::fprintf(stderr, "\rPass %d: %3d%%", pass, percent);
            std::fflush(stderr);
        }
    }
    void Erase() {
        if (terminal && fd < 0 && lastPercent >= 0) {
            std::fprintf(stderr, "\r              \r");
            std::fflush(stderr);
        }
        lastPercent = -1;   // drawn again at the next step
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (!platform::SecureStandardStreams()) return platform::kExitNoStandardStreams;
    fsck::Command cmd;
    std::string why;
    if (fsck::ParseCommand(argc, argv, &cmd, &why) != 0) return UsageError(why);
    switch (cmd.action) {
        case fsck::Command::Action::Help: std::printf("%s", fsck::Usage().c_str()); return 0;
        case fsck::Command::Action::Version: std::printf("%s %s\n", kProgram, cmdline::kVersion); return 0;
        case fsck::Command::Action::Problems: std::printf("%s", fsck::ProblemsMarkdown().c_str()); return 0;
        case fsck::Command::Action::Check: break;
    }
    // From here an interrupt only sets the flag: no fix begins after it, the
    // one being written completes, and the run ends with the cancel status.
    // System calls restart, so output to a pipe is not cut short.
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    const bool preen = cmd.mode == fsck::Mode::Preen;
    if (cmd.mode == fsck::Mode::Ask && !isatty(STDIN_FILENO)) {
        std::fprintf(stderr, "%s: the questions need a terminal; give -n, -p or -y to check without one\n", kProgram);
        return fsck::kExitOperational;
    }
    if (cmd.progressFd >= 0 && fcntl(cmd.progressFd, F_GETFD) < 0) {
        std::fprintf(stderr, "%s: progress descriptor %d is not open\n", kProgram, cmd.progressFd);
        return fsck::kExitUsage;
    }

    platform::DriveBinding binding;
    binding.letter = kLetter;
    binding.path = cmd.device;
    binding.partition = cmd.partition;
    platform::BindDrive(binding);

    DriveRecord drive;
    ClearDriveRecord(&drive);
    drive.letter = kLetter;
    // -n never opens for writing; the others keep the volume to themselves,
    // which the drive layer refuses for a mounted volume.
    drive.openMode = cmd.mode == fsck::Mode::No ? kOpenModeReadOnly : kOpenModeExclusive;
    if (uint32_t rc = OpenDrive(&drive)) {
        const char* reason = ruddock::LastOpenFailure();
        std::string why = "error ";
        why += std::to_string(rc);
        std::fprintf(stderr, "%s: cannot open %s: %s\n", kProgram, cmd.device.c_str(),
                     reason && *reason ? reason : why.c_str());
        return fsck::kExitOperational;
    }
    ruddock::DriveFacts facts;
    ruddock::GetDriveFacts(&drive, &facts);
    if (cmd.mode != fsck::Mode::No && (!facts.writable || facts.readOnlyFallback)) {
        std::fprintf(stderr, "%s: %s cannot be written%s%s; check it with -n\n", kProgram, cmd.device.c_str(),
                     facts.mountedUse.empty() ? "" : ": ", facts.mountedUse.c_str());
        CloseDrive(&drive);
        return fsck::kExitOperational;
    }
    if (cmd.mode != fsck::Mode::No && LockDrive(&drive)) {
        std::fprintf(stderr, "%s: %s is in use: %s\n", kProgram, cmd.device.c_str(), ruddock::LastLockFailure());
        CloseDrive(&drive);
        return fsck::kExitOperational;
    }
    // An image cut short (a copy that did not finish) or a partition entry
    // smaller than the volume: what lies past the end is not damage, and
    // "repairing" it would rewrite the boot record to the short size and
    // throw away every entry that leads there. Nothing is written then.
    if (cmd.mode != fsck::Mode::No) {
        const uint32_t bits = CheckHPFS(&drive);
        const uint32_t unsure = kCheckNotHPFS | kCheckSectorSize | kCheckSuperRead | kCheckSuperSignature;
        const uint64_t total = drive.superblock.TotalSectors;
        // A boot record that gives the medium's own size says the volume
        // was made for it: then only the superblock's count is wrong, and
        // the check sets it from the structures it finds.
        const bool bootAgrees = hpfs::VolumeSectors(drive.obr) == facts.volumeSectors;
        if (!(bits & unsure) && facts.volumeSectors != 0 && total > facts.volumeSectors && !bootAgrees) {
            std::fprintf(stderr,
                         "%s: the volume has %llu sectors, but %s holds only %llu: a copy cut short or a "
                         "partition entry too small; nothing was changed (check it with -n)\n",
                         kProgram, (unsigned long long)total, cmd.device.c_str(),
                         (unsigned long long)facts.volumeSectors);
            CloseDrive(&drive);
            return fsck::kExitOperational;
        }
    }
    // Every sector is saved before its first change, or not changed.
    if (!cmd.undoFile.empty() && ruddock::StartUndo(&drive, cmd.undoFile)) {
        std::fprintf(stderr, "%s: cannot keep the undo file %s: %s\n", kProgram, cmd.undoFile.c_str(),
                     ruddock::LastUndoFailure());
        CloseDrive(&drive);
        return fsck::kExitOperational;
    }
    if (!facts.mountedUse.empty())
        std::fprintf(stderr, "%s: warning: %s; what the system has not written yet is not seen\n", kProgram,
                     facts.mountedUse.c_str());

    // A preen run at boot time passes over a clean volume.
    if (preen && !cmd.force) {
        uint32_t bits = CheckHPFS(&drive);
        if (bits == 0 && !(drive.spareblock.Status & kDirtyBit)) {
            std::printf("%s: clean, %u sectors\n", cmd.device.c_str(), uint32_t(drive.superblock.TotalSectors));
            CloseDrive(&drive);
            return fsck::kExitClean;
        }
    }

    if (g_interrupted) {
        std::fprintf(stderr, "%s: interrupted; nothing was checked or changed\n", kProgram);
        CloseDrive(&drive);
        return fsck::kExitCancelled;
    }
    fsck::Reporter reporter(cmd.mode, stdout, stdin, cmd.device);
    ProgressOut progress;
    progress.fd = cmd.progressFd;
    progress.terminal = cmd.progressFd < 0 && isatty(STDERR_FILENO) && !preen;
    progress.device = cmd.device;
    reporter.SetStopFlag(&g_interrupted);
    reporter.SetBeforeOutput([&progress] {
        progress.Erase();
        std::fflush(stdout);
    });
    fsck::ProgressHook hook = [&progress](int pass, uint64_t done, uint64_t total) { progress(pass, done, total); };
    fsck::Figures figures;
    fsck::CheckResult result = fsck::CheckVolume(&drive, reporter, hook, &figures);
    progress.Erase();

    int exit = fsck::kExitClean;
    switch (result) {
        case fsck::CheckResult::NotHPFS:
            std::fprintf(stderr, "%s: %s holds no HPFS volume\n", kProgram, cmd.device.c_str());
            exit = fsck::kExitOperational;
            break;
        case fsck::CheckResult::Unusable:
            std::printf("%s: the system area is too damaged to check the volume\n", cmd.device.c_str());
            exit = fsck::kExitLeft;
            break;
        case fsck::CheckResult::NoMemory:
            std::fprintf(stderr, "%s: out of memory for the sector map of %s\n", kProgram, cmd.device.c_str());
            exit = fsck::kExitOperational;
            break;
        case fsck::CheckResult::WriteFailed: exit = fsck::kExitOperational; break;
        case fsck::CheckResult::Checked: break;
    }
    if (result == fsck::CheckResult::Checked || result == fsck::CheckResult::WriteFailed) {
        std::printf("%s: %u directories, %u files, %u/%u sectors used\n", cmd.device.c_str(), figures.directories,
                    figures.files, figures.usedSectors, figures.totalSectors);
    }
    if (cmd.verbose)
        std::printf("%s: %u problems found, %u fixed, %u left\n", cmd.device.c_str(), reporter.found(),
                    reporter.fixed(), reporter.left());
    if (reporter.fixed()) exit |= fsck::kExitFixed;
    if (reporter.left()) exit |= fsck::kExitLeft;
    if (reporter.cancelled() || g_interrupted) exit |= fsck::kExitCancelled;
    if (preen && reporter.preenGaveUp())
        std::printf("%s: UNEXPECTED INCONSISTENCY; RUN %s MANUALLY.\n\t(i.e., without -a or -p options)\n",
                    cmd.device.c_str(), kProgram);

    // What was written is on stable storage only once the flush succeeded.
    uint32_t closed = CloseDrive(&drive);
    if (closed && reporter.fixed()) {
        std::fprintf(stderr, "%s: writing the fixes to %s failed (error %u)\n", kProgram, cmd.device.c_str(), closed);
        exit |= fsck::kExitOperational;
    } else if (reporter.fixed() && !preen) {
        std::printf("\n***** VOLUME WAS MODIFIED *****\n");
    }
    return exit;
}
