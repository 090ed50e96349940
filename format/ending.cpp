/*
 * Closes the drive record when the process ends, whether through the exit list or a signal.
 * InstallEnding stores the record in globals, since neither handler can be passed it, and both
 * handlers go through ReleaseDrive.
 */
#include "format/ending.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "drive/ruddock.h"
#include "drive/trace.h"
#include "format/status.h"
#include "platform/doscalls.h"

namespace format {
namespace {

DriveRecord* g_drive = nullptr;
bool g_trace = false;
struct sigaction g_platform[32];

void OnExit(uint32_t) {
    if (g_trace) TraceLine(g_drive, kDebugStructures, "\rclosing\n");
    ReleaseDrive(g_drive);
}

void OnSignal(int sig) {
    // Closing may block on what the interrupted code held: the process
    // still ends, by the default action of the alarm.
    signal(SIGALRM, SIG_DFL);
    alarm(10);
    ReleaseDrive(g_drive);
    const struct sigaction& next = g_platform[sig];
    // The handler that was in place before gets its turn once the drive is closed; _exit below is
    // reached only if it returns.
    if (next.sa_handler != SIG_DFL && next.sa_handler != SIG_IGN) next.sa_handler(sig);
    _exit(kStatusSignal);
}

}  // namespace

void ReleaseDrive(DriveRecord* drive) {
    if (!drive) return;
    if (drive->surfaceBuffer) {
        DosFreeMem(drive->surfaceBuffer);
        // Cleared so that a second call, such as the exit handler's after an explicit release,
        // does not free the buffer again.
        drive->surfaceBuffer = nullptr;
    }
    CloseDrive(drive);
}

void InstallEnding(DriveRecord* drive, bool traceClosing) {
    g_drive = drive;
    g_trace = traceClosing;
    // Must precede the sigaction calls, which save the handlers then in place for OnSignal to pass
    // the signal on.
    platform::InstallSignalExit(kStatusSignal);
    DosExitList(EXLST_ADD, OnExit);
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &sa, &g_platform[sig]);
}

}  // namespace format
