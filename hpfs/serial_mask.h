// The volume serial number mask.
//
// A new serial number is the system time in seconds since 1970 XORed with
// this one fixed value. The formatter and the boot record repair must use
// the same mask, so that a repaired volume's number looks like any other
// number this suite hands out; keep it here and nowhere else.
#pragma once

#include <cstdint>

namespace hpfs {

inline constexpr uint32_t kSerialMask = 0x5A3CE1B7;

// The serial number of a volume made or repaired at `secondsSince1970`.
constexpr uint32_t MakeSerialNumber(uint32_t secondsSince1970) {
    return secondsSince1970 ^ kSerialMask;
}

}  // namespace hpfs
