// Volume serial numbers.
//
// A new serial number is the system time in seconds since 1970 XORed with
// one fixed mask, and then with 32 bits of the system's random source: the
// seconds alone give two volumes made in the same second (a script that
// formats several partitions, a test run) the same number, and tools that
// tell volumes apart by it (blkid's UUID, /dev/disk/by-uuid) would then
// take one for the other. The formatter and the boot record repair both
// take their numbers from NewSerialNumber, so that a repaired volume's
// number is made like any other number this suite hands out; keep it here
// and nowhere else.
#pragma once

#include <cstdint>
#include <ctime>

#include <sys/random.h>
#include <unistd.h>

#include "platform/doscalls.h"

namespace hpfs {

inline constexpr uint32_t kSerialMask = 0x5A3CE1B7;

// The time part of a serial number made at `secondsSince1970`.
constexpr uint32_t MakeSerialNumber(uint32_t secondsSince1970) {
    return secondsSince1970 ^ kSerialMask;
}

// 32 bits that differ from call to call and from process to process. When
// the random source gives nothing (an old kernel, a sandbox), nanoseconds,
// the process number and a counter stand in, mixed so that every input
// bit moves many output bits.
inline uint32_t SerialSalt() {
    uint32_t salt = 0;
    if (getrandom(&salt, sizeof salt, GRND_NONBLOCK) == ssize_t(sizeof salt)) return salt;
    static uint32_t counter = 0;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t x = uint64_t(now.tv_nsec) ^ (uint64_t(getpid()) << 32) ^ (uint64_t(++counter) << 48);
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    x ^= x >> 33;
    return uint32_t(x);
}

// A serial number for a volume made or repaired now; never 0, which reads
// as "no number" to some tools.
inline uint32_t NewSerialNumber() {
    uint32_t seconds = 0;
    DosQuerySysInfo(QSV_TIME_LOW, QSV_TIME_LOW, &seconds, sizeof seconds);
    for (;;) {
        uint32_t serial = MakeSerialNumber(seconds) ^ SerialSalt();
        if (serial) return serial;
    }
}

}  // namespace hpfs
