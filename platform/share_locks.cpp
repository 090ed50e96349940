/*
 * Tests and takes the marker locks with fcntl. ClaimShare holds a Gate while it probes the
 * conflicting markers and then locks its own; nothing here unlocks them, since they vanish when
 * the open's last descriptor closes. HeldOpen only probes.
 */
#include "platform/share_locks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

constexpr off_t kMarkers = off_t(0x7FFFFFFF00000000LL);
enum Marker { kHasRead = 0, kHasWrite = 1, kDeniesRead = 2, kDeniesWrite = 3, kMarkerCount = 4 };

struct flock Range(short type, off_t first, off_t count) {
    struct flock fl{};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = kMarkers + first;
    fl.l_len = count;
    return fl;
}

// -1: the file system keeps no locks; 1: someone holds the marker; 0: free.
int Held(int fd, Marker m) {
    // Probing for a write lock also reveals shared locks; locks of this same open never conflict.
    struct flock fl = Range(F_WRLCK, m, 1);
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return -1;
    return fl.l_type != F_UNLCK ? 1 : 0;
}

// Shared, so several opens can hold one marker together.
bool Announce(int fd, Marker m) {
    struct flock fl = Range(F_RDLCK, m, 1);
    return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

class Gate {
public:
    explicit Gate(int fd) : fd_(fd) {
        while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~Gate() { flock(fd_, LOCK_UN); }

private:
    int fd_;
};

}  // namespace

bool ClaimShare(int fd, const ShareRequest& r) {
    Gate gate(fd);
    struct Test {
        bool wanted;
        Marker conflicting;
    } tests[] = {{r.read, kDeniesRead},
                 {r.write, kDeniesWrite},
                 {r.denyRead, kHasRead},
                 {r.denyWrite, kHasWrite}};
    // Reading with denyWrite probes markers 2 and 1, then locks 0 and 3.
    for (const Test& t : tests) {
        if (!t.wanted) continue;
        int held = Held(fd, t.conflicting);
        if (held < 0) return true;
        if (held > 0) return false;
    }
    if (r.read) Announce(fd, kHasRead);
    if (r.write) Announce(fd, kHasWrite);
    if (r.denyRead) Announce(fd, kDeniesRead);
    if (r.denyWrite) Announce(fd, kDeniesWrite);
    return true;
}

bool HeldOpen(const char* path) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    // One probe spans all four markers, so a lock on any suffices.
    struct flock fl = Range(F_WRLCK, 0, kMarkerCount);
    bool held = fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
    // Unlike per-process record locks, other claims in this process survive this close.
    close(fd);
    return held;
}

}  // namespace platform
