// hpfs-defrag: defragments the files of an HPFS volume while it stays
// mounted, showing a map of the volume as it goes.
#include <getopt.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cmdline/options.h"
#include "defrag/map_view.h"
#include "defrag/names.h"
#include "defrag/report.h"
#include "drive/drive_facts.h"
#include "fsglue/hpfs_drive.h"
#include "optimize/sorbek.h"
#include "platform/doscalls.h"
#include "platform/drivetable.h"
#include "platform/standard_streams.h"

namespace {

constexpr char kProgram[] = "hpfs-defrag";
// The device is bound to this letter, and the engine, the names and the defragmentation request
// all refer to the volume by it.
constexpr char kLetter = 'C';
// DefragDisk and QuitProg both get it, so a signal handler names the same run that was started.
constexpr uint32_t kUser = 0x44465247;  // our run's user value

// Exit codes (the man page lists them).
constexpr int kExitOk = 0;
constexpr int kExitStopped = 1;      // the run stopped on an error
constexpr int kExitUsage = 2;
constexpr int kExitCannotStart = 3;
// 128 plus 2, the number of SIGINT, as shells report it.
constexpr int kExitInterrupted = 130;

void Usage(FILE* out) {
    std::fprintf(out,
                 "Usage: %s [OPTIONS] --mount MOUNTPOINT DEVICE [DIR]\n"
                 "       %s [OPTIONS] [--partition N] IMAGE [DIR]\n"
                 "Defragments the files of the HPFS volume on DEVICE while it is mounted on\n"
                 "MOUNTPOINT (by the Linux driver, for instance): each fragmented file is\n"
                 "copied through the mount into a new file placed in one piece and, once the\n"
                 "copy is whole and on disk, takes the file's place. Without --mount, IMAGE\n"
                 "(an image file or a device nobody has mounted) is changed through this\n"
                 "toolkit's own file system engine, and marked clean at the end. DIR (default:\n"
                 "the root) limits the run to one directory and those below it.\n"
                 "\n"
                 "  -m, --mount MOUNTPOINT  where DEVICE is mounted\n"
                 "  -p, --partition N       partition N of a partitioned DEVICE or IMAGE\n"
                 "  -r, --report            only report how fragmented the volume is\n"
                 "      --map FILE.svg      write the volume map before and after the run as\n"
                 "                          pictures (FILE-before.svg and FILE-after.svg)\n"
                 "  -h, --help              show this help\n"
                 "  -V, --version           show the version\n"
                 "\n"
                 "Exit status: 0 done (also when nothing needed moving), 1 the run stopped on\n"
                 "an error (also when IMAGE could not be closed cleanly), 2 usage, 3 the run\n"
                 "could not start, 130 stopped by Ctrl-C (every file is in place).\n",
                 kProgram, kProgram);
}

// State shared by RunAndReport and the Progress callback. It is global because the callback takes
// no pointer to data of ours from the request.
struct Run {
    bool terminal = false;
    bool wantMap = false;
    // Points to a local of RunAndReport, so it may be used only while that function runs.
    defrag::MapView* view = nullptr;
    std::string mountPoint;
    std::string status;
    bool stopped = false;  // a stopping error was reported
    bool inMap = false;    // cells are arriving
    // Counted from the callback's messages, unlike the totals in counters. maps is the number of
    // finished maps, which decides between "before" and "after".
    uint32_t unchanged = 0, skipped = 0, maps = 0;
    std::string svg;
    // Copied from the kDefragEnd message; all zero until it comes.
    DefragCounters counters{};
    bool ended = false;
};
Run g_run;

// The volume's names: the typed directory as its bytes, and the paths of
// the messages in UTF-8.
defrag::Names g_names;

// "\DIR\NAME" (the volume's bytes) as a path below the mount point.
std::string Shown(const char* path) { return g_names.Shown(path ? path : ""); }

// "vol.svg" with "before" gives "vol-before.svg", and "vol" gives the same. A base of just ".svg"
// is kept whole as the stem.
std::string SvgName(const std::string& base, const char* which) {
    std::string stem = base;
    if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".svg") == 0) stem.resize(stem.size() - 4);
    stem += "-";
    stem += which;
    stem += ".svg";
    return stem;
}

// Closes a map whose cells have all arrived: draws it on a terminal and writes the picture if
// --map was given. inMap is cleared first, so further calls do nothing until the next
// kDefragCells.
void MapDone() {
    if (!g_run.inMap) return;
    g_run.inMap = false;
    ++g_run.maps;
    if (g_run.terminal) g_run.view->Draw(stdout, g_run.status);
    if (!g_run.svg.empty()) {  // "after" is rewritten by every later map: the last one stays
        std::string file = SvgName(g_run.svg, g_run.maps == 1 ? "before" : "after");
        std::string title = "HPFS volume on " + g_run.mountPoint + (g_run.maps == 1 ? ", before" : ", after");
        if (!g_run.view->WriteSvg(file, title)) std::fprintf(stderr, "%s: cannot write %s\n", kProgram, file.c_str());
    }
}

// A line that stays: above the map on a terminal.
void Say(const std::string& line) {
    std::printf("   %s\n", line.c_str());
    if (g_run.terminal) {
        g_run.view->Detach();
        g_run.view->Draw(stdout, g_run.status);
    }
    // Output to a pipe or file is fully buffered, so without the flush a line could appear long
    // after its event.
    std::fflush(stdout);
}

void Status(const std::string& text) {
    g_run.status = text;
    if (g_run.terminal) g_run.view->Draw(stdout, g_run.status);
}

// Receives each event of the run. The meaning of first and second depends on code: text for most
// messages, a cell's number and state for kDefragCellState, a DefragCounters for kDefragEnd. So a
// and b may be read as strings only in the cases that carry text.
int32_t Progress(uint32_t, uint32_t code, intptr_t first, intptr_t second) {
    const char* a = reinterpret_cast<const char*>(first);
    const char* b = reinterpret_cast<const char*>(second);
    // A map has no end message of its own; the first message that is not a cell ends it. This must
    // come before the switch, because kDefragCells opens the next map and the one before has to be
    // written out first.
    if (code != kDefragCellState) MapDone();
    switch (code) {
    case kDefragCells:
        // With neither a terminal nor --map the answer is 0 cells, and inMap stays false so
        // MapDone has nothing to do.
        if (!g_run.wantMap) return 0;
        g_run.inMap = true;
        return int32_t(g_run.view->Cells());
    case kDefragCellState:
        g_run.view->Set(uint32_t(first), int32_t(second));
        return 0;
    case kDefragStatus:
        Status(std::string(a) + " (" + g_run.mountPoint + ")");
        return 0;
    case kDefragDone: Say("Defragmented: " + Shown(a)); return 0;
    case kDefragMovedBehind: Say("Moved so its data follows its fnode: " + Shown(a)); return 0;
    case kDefragDeleteFailed:
        // Only noted here; RunAndReport turns it into exit code 1 after DefragDisk has returned.
        g_run.stopped = true;
        Say("Could not delete " + Shown(a) + " after copying it (its copy is " + Shown(b) + "); stopping.");
        return 0;
    case kDefragTempDeleteAtClose:
        // stopped is not set: what is left over is only a copy, so this does not count as an error
        // of the run.
        Say("Could not delete the temporary file " + Shown(a) + " (a copy of " + Shown(b) +
            "); it may be deleted by hand.");
        return 0;
    case kDefragMoveFailed:
        g_run.stopped = true;
        Say("Could not rename " + Shown(a) + " back to " + Shown(b) + ": it is the only copy of " + Shown(b) +
            ". The next run renames it back; or rename it by hand.");
        return 0;
    case kDefragTempCloseFailed:
        // Here a is the bare name and b its directory. The first two characters of b are skipped,
        // so Shown gets only what follows them.
        Say(std::string("Could not close the new temporary file ") + a + " in " + Shown(b + 2) + ".");
        return 0;
    case kDefragTempDeleteFailed:
        g_run.stopped = true;
        // The other way round from kDefragTempCloseFailed: the directory is in a, the name in b.
        Say(std::string("Could not delete the temporary file ") + b + " in " + Shown(a + 2) + "; stopping.");
        return 0;
    case kDefragSkipped:
        ++g_run.skipped;
        Say("Skipped (it cannot be opened, or is in use): " + Shown(a));
        return 0;
    case kDefragUnchanged:
        ++g_run.unchanged;
        // The old note is cut off at " -- " before the new one is added, so notes replace each
        // other: "S -- left as it is: A" becomes "S -- left as it is: B". Without a note, find
        // gives npos and substr keeps the whole text.
        if (g_run.terminal) Status(g_run.status.substr(0, g_run.status.find(" -- ")) + " -- left as it is: " + Shown(a));
        else std::printf("   Left as it is: %s\n", Shown(a).c_str());
        return 0;
    case kDefragCloseFailed:
        g_run.stopped = true;
        Say("Could not close " + Shown(a) + "; stopping.");
        return 0;
    case kDefragEnd:
        g_run.ended = true;
        // Copied because the totals are printed after DefragDisk has returned, when the pointer
        // need no longer be good.
        g_run.counters = *reinterpret_cast<const DefragCounters*>(first);
        return 0;
    case kDefragBitmapFailed:
        g_run.stopped = true;
        Say("Could not read a free-space bitmap of the volume; stopping.");
        return 0;
    default:
        return 0;
    }
}

// Only asks the run to stop; the program still leaves through DefragDisk's return, the report and,
// for an image, the detach.
void OnStop(int) { QuitProg(kUser); }

int RunAndReport(const std::string& device, const std::string& shownAs, const std::string& dir);

}  // namespace

// Reads the options, binds the device to kLetter, checks the directory, runs and reports. With
// --mount the files are reached through the mount. Without it the engine is attached first, and
// from then on each way out of main has to detach it, or the volume would not be marked clean.
int main(int argc, char** argv) {
    if (!platform::SecureStandardStreams()) return platform::kExitNoStandardStreams;
    static const option longs[] = {
        {"mount", required_argument, nullptr, 'm'}, {"partition", required_argument, nullptr, 'p'},
        {"report", no_argument, nullptr, 'r'},      {"map", required_argument, nullptr, 'M'},
        {"help", no_argument, nullptr, 'h'},        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0}};
    std::string mountPoint;
    // 0 means that no --partition was given, as ParsePartition accepts nothing below 1.
    int partition = 0;
    bool report = false;
    int c;
    // 'M' is not among the short letters, so the map has only its long form, --map.
    while ((c = getopt_long(argc, argv, "m:p:rhV", longs, nullptr)) != -1) {
        switch (c) {
        case 'm': mountPoint = optarg; break;
        case 'p':
            if (!cmdline::ParsePartition(optarg, &partition)) {
                std::fprintf(stderr, "%s: invalid partition number '%s'\n", kProgram, optarg);
                return kExitUsage;
            }
            break;
        case 'r': report = true; break;
        case 'M': g_run.svg = optarg; break;
        case 'h': Usage(stdout); return kExitOk;
        case 'V': std::printf("%s %s\n", kProgram, cmdline::kVersion); return kExitOk;
        default: Usage(stderr); return kExitUsage;
        }
    }
    int rest = argc - optind;
    if (rest < 1 || rest > 2) {
        Usage(stderr);
        return kExitUsage;
    }
    const std::string device = argv[optind];
    const std::string typedDir = rest == 2 ? argv[optind + 1] : "/";

    // Returns before any drive is bound, so a report neither uses the mount point nor attaches the
    // engine.
    if (report) return defrag::Report(kProgram, device, partition, typedDir);
    const bool image = mountPoint.empty();
    platform::DriveBinding b;
    b.letter = kLetter;
    b.path = device;
    b.partition = partition;
    b.mountDir = mountPoint;
    // Has to come before the attach, the loading of the names and the run, which are given only
    // the letter.
    platform::BindDrive(b);

    if (image) {
        // The engine answers the drive's file services; the optimizer reads
        // the volume's sectors beside it (the engine lets this process in).
        if (uint32_t rc = AttachHpfsDrive(kLetter, 0)) {
            const char* why = HpfsDriveMessage();
            std::fprintf(stderr, "%s: cannot open %s for writing: %s\n", kProgram, device.c_str(),
                         why && *why ? why : "the volume cannot be opened");
            (void)rc;
            return kExitCannotStart;
        }
    }
    // The directory in the volume's bytes, as the optimizer and the file
    // services take it.
    g_names.Load(kLetter);
    std::string dir, bad;
    // Needs the names loaded above, since the bytes depend on the volume's code page.
    if (!g_names.StoredDir(typedDir, &dir, &bad)) {
        std::fprintf(stderr, "%s: the name '%s' cannot be written in the volume's code page\n", kProgram, bad.c_str());
        if (image) DetachHpfsDrive(kLetter);
        return kExitUsage;
    }
    if (!image && rest == 2) {
        // The library starts at the root when the directory is not found;
        // a directory typed wrong must not make a run over the whole volume.
        std::string host = mountPoint;
        // "\A\B" below "/mnt" becomes "/mnt/A/B", a path stat can take.
        for (char ch : dir) host += ch == '\\' ? '/' : ch;
        struct stat st {};
        if (stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            std::fprintf(stderr, "%s: %s is no directory of the volume mounted on %s\n", kProgram, argv[optind + 1],
                         mountPoint.c_str());
            return kExitUsage;
        }
    }
    if (image) {
        if (rest == 2) {
            std::string where = std::string(1, kLetter) + ":" + dir;
            // An image has no host path to stat, so the engine is asked instead, with a path such
            // as "C:\A\B".
            if (DosSetCurrentDir(where.c_str()) != 0) {
                std::fprintf(stderr, "%s: %s is no directory of the volume on %s\n", kProgram, argv[optind + 1],
                             device.c_str());
                DetachHpfsDrive(kLetter);
                return kExitUsage;
            }
        }
    }
    const int rcOfRun = RunAndReport(device, mountPoint.empty() ? device : mountPoint, dir);
    if (!image) return rcOfRun;
    // Every file the run touched is closed; the detach writes what is left,
    // marks the volume clean and closes it.
    if (uint32_t rc = DetachHpfsDrive(kLetter)) {
        std::fprintf(stderr, "%s: %s was not closed cleanly (status %u); run fsck.hpfs on it\n", kProgram,
                     device.c_str(), rc);
        // A failed close turns 0 and 130 into 1, because both promise a volume in good order.
        // Codes 1 and 3 already report a failure and stay.
        return rcOfRun == kExitOk || rcOfRun == kExitInterrupted ? kExitStopped : rcOfRun;
    }
    return rcOfRun;
}

namespace {

// The run on the bound drive, its messages and counters; the exit code.
int RunAndReport(const std::string& device, const std::string& shownAs, const std::string& dir) {
    const std::string& mountPoint = shownAs;
    g_run.mountPoint = shownAs;
    g_run.terminal = isatty(STDOUT_FILENO);
    uint32_t columns = 64, rows = 16;
    if (g_run.terminal) {
        winsize ws{};
        // A window of 80 columns gives 76 and one of 200 gives 120. Requiring more than 20 keeps
        // the subtraction from going below 17; otherwise the 64 columns stay.
        if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 20) columns = std::min<uint32_t>(ws.ws_col - 4, 120);
        rows = 10;
    }
    defrag::MapView view(columns, rows);
    g_run.view = &view;
    g_run.wantMap = g_run.terminal || !g_run.svg.empty();

    struct sigaction sa {};
    sa.sa_handler = OnStop;
    sigemptyset(&sa.sa_mask);
    // SIGINT gets its final handler below, one that also records the stop; SIGTERM and SIGHUP keep
    // this one.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
    // Static so that the lambda can use it without a capture, as a plain handler pointer needs.
    // volatile sig_atomic_t is the type a handler may write.
    static volatile sig_atomic_t interrupted = 0;
    struct sigaction note {};
    note.sa_handler = [](int) {
        interrupted = 1;
        QuitProg(kUser);
    };
    sigemptyset(&note.sa_mask);
    sigaction(SIGINT, &note, nullptr);

    DefragRequest req{};
    req.drive = kLetter;
    req.callback = Progress;
    // Only the pointer is stored; the string belongs to the caller and lives through the run.
    req.startDirectory = dir.c_str();
    uint32_t rc = DefragDisk(kUser, &req);
    // If the last messages were cells, no later one has closed their map.
    MapDone();
    // A non-zero status means the run did not start, and each one ends in exit code 3. Errors
    // during the run come through Progress and g_run.stopped instead.
    switch (rc) {
    case 0: break;
    case 5: {
        // Status 5 covers both a failed open and a volume already being optimized; a text from
        // LastOpenFailure settles which.
        const char* why = ruddock::LastOpenFailure();
        if (why && *why)
            std::fprintf(stderr, "%s: cannot open %s: %s\n", kProgram, device.c_str(), why);
        else
            std::fprintf(stderr, "%s: the volume is being optimized by another run already, or %s cannot be opened\n",
                         kProgram, device.c_str());
        return kExitCannotStart;
    }
    case 15:
        std::fprintf(stderr, "%s: %s is not where %s is mounted\n", kProgram, mountPoint.c_str(), device.c_str());
        return kExitCannotStart;
    case 26:
        std::fprintf(stderr, "%s: the volume check of %s reports errors (hpfs-info shows them); nothing was moved\n",
                     kProgram, device.c_str());
        return kExitCannotStart;
    case 3:
        std::fprintf(stderr, "%s: the volume's drive cannot be made current\n", kProgram);
        return kExitCannotStart;
    case 8:
        std::fprintf(stderr, "%s: not enough memory for the volume map\n", kProgram);
        return kExitCannotStart;
    default:
        std::fprintf(stderr, "%s: the run could not start (status %u)\n", kProgram, rc);
        return kExitCannotStart;
    }
    const DefragCounters& n = g_run.counters;
    std::printf("   %u files defragmented, %u moved so their data follows their fnode, %u replaced in all;\n"
                "   %u left as they were, %u skipped.\n",
                n.defragmented, n.movedBehind, n.replaced, g_run.unchanged, g_run.skipped);
    // Tested before the interruption: after a stopping error a file may still be under its
    // temporary name, so the message that every file is in its place must not appear.
    if (g_run.stopped) return kExitStopped;
    if (interrupted) {
        std::printf("   Stopped by Ctrl-C; every file is in its place.\n");
        return kExitInterrupted;
    }
    return kExitOk;
}

}  // namespace
