// The formatter's identification block in the boot record (bytes 448 to
// 507).
//
// It holds, scrambled so that it reads as no text of the boot code, the
// 60-byte identification string below. The scrambling is an XOR with a
// byte sequence that depends only on the position. The block overlaps the
// place of a partition table's entries 1 to 3; the scrambled bytes where
// those entries' boot indicators would lie are neither 0x00 nor 0x80, so
// a volume we format is never taken for a partitioned disk. That is why
// the boot record repair keeps the block where it finds it.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace hpfs {

constexpr uint32_t kIdBlockOffset = 448;
constexpr uint32_t kIdBlockSize = 60;

// The identification string, padded with spaces to 60 bytes.
constexpr char kIdText[kIdBlockSize + 1] = "hpfs-tools Pelmark: HPFS volume made by the Linux formatter ";

constexpr uint8_t IdKey(uint32_t i) { return uint8_t(0xA7 + 29 * i) ^ uint8_t(i << 3); }

constexpr std::array<uint8_t, kIdBlockSize> ScrambledIdBlock() {
    std::array<uint8_t, kIdBlockSize> b{};
    for (uint32_t i = 0; i < kIdBlockSize; ++i) b[i] = uint8_t(kIdText[i]) ^ IdKey(i);
    return b;
}

// The same operation undoes it.
constexpr std::array<uint8_t, kIdBlockSize> Unscramble(const uint8_t* block) {
    std::array<uint8_t, kIdBlockSize> b{};
    for (uint32_t i = 0; i < kIdBlockSize; ++i) b[i] = block[i] ^ IdKey(i);
    return b;
}

// Whether a 512-byte boot record carries the block.
inline bool HoldsIdBlock(const void* bootRecord) {
    const auto block = ScrambledIdBlock();
    return std::memcmp(static_cast<const uint8_t*>(bootRecord) + kIdBlockOffset, block.data(), kIdBlockSize) == 0;
}

constexpr bool NotABootIndicator(uint8_t b) { return b != 0x00 && b != 0x80; }
static_assert(NotABootIndicator(ScrambledIdBlock()[462 - kIdBlockOffset]));
static_assert(NotABootIndicator(ScrambledIdBlock()[478 - kIdBlockOffset]));
static_assert(NotABootIndicator(ScrambledIdBlock()[494 - kIdBlockOffset]));

}  // namespace hpfs
