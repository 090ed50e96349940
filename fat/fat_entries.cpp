// Entries of the in-memory FAT and the searches for free clusters.
#include <cstddef>

#include "fat/mallow.h"

namespace {

// Byte offset of an entry in the copy, or -1 when the entry does not exist
// or either of its bytes lies outside the copy.
ptrdiff_t EntryOffset(const FatTable* fat, uint16_t cluster) {
    if (!fat || !fat->table || cluster >= fat->fatEntries) return -1;
    uint32_t offset;
    // Two 12-bit entries share three bytes, so cluster 5 starts at byte 5 + 2 = 7.
    if (fat->fatBits == 12) offset = uint32_t(cluster) + cluster / 2;
    else if (fat->fatBits == 16) offset = uint32_t(cluster) * 2;
    else return -1;
    // The entry's second byte must fit too: in a 512-byte copy, 12-bit cluster 341 starts at byte
    // 511 and is refused. Adding 1 to the offset, instead of taking 1 from tableBytes, keeps a
    // size of 0 from wrapping.
    if (uint64_t(offset) + 1 >= fat->tableBytes) return -1;
    return ptrdiff_t(offset);
}

}  // namespace

extern "C" int32_t GetFATEntry(const FatTable* fat, uint16_t cluster) {
    ptrdiff_t at = EntryOffset(fat, cluster);
    if (at < 0) return kFatError;
    const uint8_t* p = fat->table + at;
    if (fat->fatBits == 16) return int32_t(p[0] | (p[1] << 8));
    // Bytes AB CD (hex) read as CDA for an odd cluster, whose lowest digit is the upper half of
    // p[0], and as DAB for an even one.
    if (cluster & 1) return int32_t((p[0] >> 4) | (p[1] << 4));
    return int32_t(p[0] | ((p[1] & 0x0F) << 8));
}

extern "C" int32_t SetFATEntry(FatTable* fat, uint16_t cluster, uint16_t value) {
    ptrdiff_t at = EntryOffset(fat, cluster);
    if (at < 0) return kFatError;
    uint8_t* p = fat->table + at;
    if (fat->fatBits == 16) {
        p[0] = uint8_t(value);
        p[1] = uint8_t(value >> 8);
    } else if (cluster & 1) {
        // The low half of p[0] is the top digit of entry cluster - 1 and must survive.
        p[0] = uint8_t((p[0] & 0x0F) | ((value & 0x0F) << 4));
        p[1] = uint8_t(value >> 4);
    } else {
        p[0] = uint8_t(value);
        p[1] = uint8_t((p[1] & 0xF0) | ((value >> 8) & 0x0F));
    }
    return 0;
}

extern "C" int32_t FindFirstFreeClus(const FatTable* fat) {
    if (!fat) return kFatError;
    for (uint32_t c = 2; c < fat->fatEntries; ++c) {
        int32_t entry = GetFATEntry(fat, uint16_t(c));
        if (entry == kFatError || entry == kFatFree) return entry == kFatError ? kFatError : int32_t(c);
    }
    return kFatError;
}

extern "C" int32_t FindLastFreeClus(const FatTable* fat) {
    if (!fat) return kFatError;
    // The test comes before the decrement, so the body sees fatEntries - 1 down to 2, and a
    // fatEntries of 0 ends the loop at once.
    for (uint32_t c = fat->fatEntries; c-- > 2;) {
        int32_t entry = GetFATEntry(fat, uint16_t(c));
        if (entry == kFatError) return kFatError;
        if (entry == kFatFree) return int32_t(c);
    }
    return kFatError;
}

extern "C" int32_t FindFreeSpace(const FatTable* fat, uint32_t count) {
    if (!fat || count == 0) return kFatError;
    uint32_t run = 0;
    for (uint32_t c = 2; c < fat->fatEntries; ++c) {
        int32_t entry = GetFATEntry(fat, uint16_t(c));
        if (entry == kFatError) return kFatError;
        run = entry == kFatFree ? run + 1 : 0;
        // The first time run reaches count is at the lowest fit: for a count of 3 with 5, 6 and 7
        // free, c is 7 and 7 - 3 + 1 = 5 is returned.
        if (run == count) return int32_t(c - count + 1);
    }
    return kFatError;
}
