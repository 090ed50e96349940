// Time, sleeping, the bell, memory objects, error pop-ups and priorities.
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

#include "platform/doscalls.h"
#include "platform/screen_output.h"

namespace {

// Held for each access to Objects(), so DosAllocMem and DosFreeMem may be called from several
// threads.
std::mutex g_memMutex;
// Base address to requested size for each live mapping; munmap needs the size again. The map is
// never deleted, so it still works while static objects are destroyed at exit.
std::map<void*, size_t>& Objects() {
    static auto* objects = new std::map<void*, size_t>;
    return *objects;
}

uint32_t SysValue(uint32_t item) {
    switch (item) {
    case QSV_MAX_PATH_LENGTH:
        return 260;
    case QSV_MS_COUNT: {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        // Keeps the low 32 bits, so the count wraps to 0 after 2^32 ms, about 49.7 days. Intervals
        // come out right across one wrap if taken by unsigned 32-bit subtraction.
        return uint32_t(uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000);
    }
    case QSV_TIME_LOW:
        return uint32_t(uint64_t(time(nullptr)));
    case QSV_TIME_HIGH:
        return uint32_t(uint64_t(time(nullptr)) >> 32);
    case QSV_PAGE_SIZE:
        return uint32_t(sysconf(_SC_PAGESIZE));
    default:
        return 0;
    }
}

}  // namespace

extern "C" {

uint32_t DosQuerySysInfo(uint32_t first, uint32_t last, void* buffer, uint32_t length) {
    if (first < 1 || last > QSV_MAX || first > last || !buffer) return ERROR_INVALID_PARAMETER;
    // Items 17 to 18 need 2 * 4 = 8 bytes; a shorter buffer is refused before anything is written.
    uint64_t need = uint64_t(last - first + 1) * sizeof(uint32_t);
    if (length < need) return ERROR_BUFFER_OVERFLOW;
    auto* out = static_cast<uint8_t*>(buffer);
    for (uint32_t item = first; item <= last; ++item) {
        uint32_t v = SysValue(item);
        // A byte copy, since the caller's buffer need not be aligned for 32-bit words.
        memcpy(out, &v, sizeof v);
        out += sizeof v;
    }
    return NO_ERROR;
}

uint32_t DosSleep(uint32_t milliseconds) {
    if (milliseconds == 0) {
        sched_yield();
        return NO_ERROR;
    }
    timespec left{time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000L};
    // When a signal interrupts the sleep, nanosleep stores the unslept rest in left, so the loop
    // goes on with that rest and not the full time.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    return NO_ERROR;
}

uint32_t DosBeep(uint32_t, uint32_t) {
    // The terminal bell has one pitch and no length of its own.
    vio::RingBell();
    return NO_ERROR;
}

uint32_t DosAllocMem(void** base, uint32_t size, uint32_t) {
    if (!base || size == 0) return ERROR_INVALID_PARAMETER;
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return ERROR_NOT_ENOUGH_MEMORY;
    std::lock_guard lock(g_memMutex);
    Objects()[p] = size;
    *base = p;
    return NO_ERROR;
}

uint32_t DosFreeMem(void* base) {
    std::lock_guard lock(g_memMutex);
    auto it = Objects().find(base);
    if (it == Objects().end()) return ERROR_INVALID_ADDRESS;
    // Unmapping and erasing share one lock. Otherwise another thread could be given the same
    // address by mmap and record it, and the erase here would drop that new entry.
    munmap(it->first, it->second);
    Objects().erase(it);
    return NO_ERROR;
}

uint32_t DosError(uint32_t flags) {
    // Nothing here pops up: a failed transfer is always reported to the
    // caller as a status, which is what switching the pop-ups off asks for.
    if (flags & ~uint32_t(FERR_ENABLEHARDERR | FERR_DISABLEEXCEPTION)) return ERROR_INVALID_PARAMETER;
    return NO_ERROR;
}

uint32_t DosSetPriority(uint32_t scope, uint32_t priorityClass, int32_t delta, uint32_t id) {
    if (scope > PRTYS_THREAD || priorityClass > PRTYC_FOREGROUNDSERVER || delta < -31 ||
        delta > 31)
        return ERROR_INVALID_PARAMETER;
    // Thread 0 / process 0 mean the caller.
    pid_t who = scope == PRTYS_THREAD ? pid_t(id ? id : syscall(SYS_gettid))
                                      : pid_t(id ? id : getpid());
    if (priorityClass == PRTYC_IDLETIME) {
        sched_param sp{};
        // Nice 19, the weakest ordinary level, is the fallback when the idle policy is refused.
        if (sched_setscheduler(who, SCHED_IDLE, &sp) != 0) setpriority(PRIO_PROCESS, id_t(who), 19);
        return NO_ERROR;
    }
    if (priorityClass == PRTYC_NOCHANGE) return NO_ERROR;
    sched_param sp{};
    // Asks for the ordinary policy again, since an earlier idle-time call may have left SCHED_IDLE
    // in force.
    sched_setscheduler(who, SCHED_OTHER, &sp);
    // Above normal needs privileges the programs need not have; without
    // them the thread simply stays at normal priority.
    int nice = priorityClass == PRTYC_TIMECRITICAL ? -10 - delta / 4
               : priorityClass == PRTYC_FOREGROUNDSERVER ? -5
                                                         : -delta / 4;
    // A lower nice value means more priority: regular with delta 31 gives -7, time-critical with
    // delta 31 gives -17. With delta held to -31..31, results stay inside the host's -20..19.
    if (setpriority(PRIO_PROCESS, id_t(who), nice) != 0) setpriority(PRIO_PROCESS, id_t(who), 0);
    return NO_ERROR;
}

}  // extern "C"
