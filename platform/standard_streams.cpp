#include "platform/standard_streams.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// A stand-in for a missing descriptor: /dev/null, or where there is none
// (a bare chroot) the root directory, which can be neither read nor
// written as a file.
int Placeholder() {
    int fd = open("/dev/null", O_RDWR | O_NOCTTY);
    if (fd < 0) fd = open("/", O_RDONLY | O_DIRECTORY);
    return fd;
}

}  // namespace

bool SecureStandardStreams() {
    bool ok = true;
    for (int want = 0; want <= 2; ++want) {
        if (IsOpen(want)) continue;
        // The lowest free number is taken: `want` itself, as the lower
        // ones are open by now.
        int fd = Placeholder();
        if (fd < 0) {
            ok = false;
            continue;
        }
        if (fd != want) {
            if (dup2(fd, want) < 0) ok = false;
            close(fd);
        }
    }
    // Lost output is the reader's choice; a run that has begun writing a
    // volume must finish it. Writes to a closed pipe then fail with EPIPE,
    // which the output functions ignore.
    signal(SIGPIPE, SIG_IGN);
    return ok;
}

void KeepRunningWithoutTerminal() { signal(SIGHUP, SIG_IGN); }

}  // namespace platform
