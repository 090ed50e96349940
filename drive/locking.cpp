// Sharing and locking of a bound drive across processes.
//
// The sharing part of `openMode` becomes an flock(2) lock on the image or
// device, held while the drive is open: deny-read-write (and deny-read or
// deny-write) takes it exclusive, deny-none shared. So a drive opened
// exclusively by one process cannot be opened by another (32, sharing
// violation), and a shared opener does not stop others from looking.
//
// LockDrive makes the lock exclusive; while another process has the drive
// open, it fails with 108 (drive locked). On a block device it also opens
// the device with O_EXCL, which Linux refuses while the device or one of
// its partitions is mounted or claimed, so a mounted volume is never
// locked for raw writing. UnlockDrive flushes and returns to the sharing
// lock of the open. Media in memory follow the same rules among the drive
// records of this process.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>

#include "drive/ruddock.h"
#include "drive/state.h"

namespace ruddock {
namespace {

constexpr uint32_t kSharingViolation = 32;
constexpr uint32_t kDriveLocked = 108;

// Lock state of memory media, keyed by binding path.
struct MemLock {
    int shared = 0;
    int exclusive = 0;
};
std::mutex memMutex;
std::map<std::string, MemLock>& MemLocks() {
    static std::map<std::string, MemLock> locks;
    return locks;
}

bool UsesFlock(const RuddockState* st) { return st->medium && st->medium->LockFd() >= 0; }
bool IsMemory(const RuddockState* st) { return st->medium && st->medium->LockFd() < 0; }

bool Flock(const RuddockState* st, int op) {
    for (;;) {
        if (::flock(st->medium->LockFd(), op | LOCK_NB) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// Moves this drive's memory lock from one kind to another; false when the
// other holders do not allow it.
bool MemMove(const RuddockState* st, int fromShared, int fromExcl, int toShared, int toExcl) {
    std::lock_guard<std::mutex> lock(memMutex);
    MemLock& l = MemLocks()[st->binding.path];
    int shared = l.shared - fromShared, excl = l.exclusive - fromExcl;
    if (toExcl && (shared || excl)) return false;
    if (toShared && excl) return false;
    l.shared = shared + toShared;
    l.exclusive = excl + toExcl;
    return true;
}

}  // namespace

uint32_t AcquireShareLock(DriveRecord* drive) {
    RuddockState* st = drive->ruddock;
    if (!st->medium) return 0;
    bool ok = true;
    if (UsesFlock(st)) ok = Flock(st, st->denyOthers ? LOCK_EX : LOCK_SH);
    else if (IsMemory(st)) ok = MemMove(st, 0, 0, !st->denyOthers, st->denyOthers);
    return ok ? 0 : kSharingViolation;
}

void ReleaseLocks(DriveRecord* drive) {
    RuddockState* st = drive->ruddock;
    if (!st || !st->medium) return;
    if (st->exclusiveFd >= 0) {
        ::close(st->exclusiveFd);
        st->exclusiveFd = -1;
    }
    if (UsesFlock(st)) {
        ::flock(st->medium->LockFd(), LOCK_UN);
    } else if (IsMemory(st)) {
        bool excl = st->locked || st->denyOthers;
        MemMove(st, excl ? 0 : 1, excl ? 1 : 0, 0, 0);
    }
    st->locked = false;
}

}  // namespace ruddock

using namespace ruddock;

extern "C" uint32_t LockDrive(DriveRecord* drive) {
    RuddockState* st = StateOf(drive);
    if (!st) return 6;  // not open
    if (drive->debugFlags & kDebugEntry) std::fputs("lockdrive\n", stderr);
    if (st->locked || !st->medium) {
        st->locked = true;
        return 0;
    }
    if (!st->denyOthers) {
        bool ok = UsesFlock(st) ? Flock(st, LOCK_EX) : MemMove(st, 1, 0, 0, 1);
        if (!ok) {
            // Converting may have dropped the shared lock; take it back.
            if (UsesFlock(st)) Flock(st, LOCK_SH);
            TraceFailure(drive, "LockDrive %c: %s is open in another process\n", drive->letter, st->binding.path.c_str());
            return kDriveLocked;
        }
    }
    if (st->medium->IsBlockDevice()) {
        int fd = ::open(st->binding.path.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
        if (fd < 0) {
            TraceFailure(drive, "LockDrive %c: %s is mounted or in use\n", drive->letter, st->binding.path.c_str());
            if (!st->denyOthers) {
                if (UsesFlock(st)) Flock(st, LOCK_SH);
            }
            return kDriveLocked;
        }
        st->exclusiveFd = fd;
    }
    st->locked = true;
    return 0;
}

extern "C" uint32_t UnlockDrive(DriveRecord* drive) {
    RuddockState* st = StateOf(drive);
    if (!st) return 6;
    if (drive->debugFlags & kDebugEntry) std::fputs("unlockdrive\n", stderr);
    if (!st->locked) return 0;
    if (st->disk) st->disk->Flush();
    if (st->medium) {
        st->medium->Flush();
        if (st->exclusiveFd >= 0) {
            ::close(st->exclusiveFd);
            st->exclusiveFd = -1;
        }
        if (!st->denyOthers) {
            if (UsesFlock(st)) Flock(st, LOCK_SH);
            else MemMove(st, 0, 1, 1, 0);
        }
    }
    st->locked = false;
    return 0;
}
