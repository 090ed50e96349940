// Garbling system sectors for the fuzz-style check tests.
#pragma once

#include <cstdint>
#include <random>

#include "ondisk/endian.h"

namespace checktest {

// A 32-bit value of the kinds that break bounds: 0, tiny, near the end of
// a volume of `size` sectors, just past it, negative as a sector, anything.
inline uint32_t NastyWord(std::mt19937& rng, uint32_t size) {
    switch (rng() % 6) {
        case 0: return 0;
        case 1: return rng() % 64;
        case 2: return size - 8 + rng() % 16;
        case 3: return 0x80000000u - rng() % 8;
        case 4: return 0xFFFFFFFFu - rng() % 8;
        default: return uint32_t(rng());
    }
}

// A third of the time the whole sector becomes random bytes; otherwise its
// first eight bytes (the signatures) stay and up to 24 words elsewhere get
// nasty values, so the checks behind the signatures run on nonsense.
inline void Garble(std::mt19937& rng, uint8_t* sector, uint32_t size) {
    if (rng() % 3 == 0) {
        for (int i = 0; i < 512; ++i) sector[i] = uint8_t(rng());
        return;
    }
    int words = 1 + int(rng() % 24);
    for (int i = 0; i < words; ++i) PutLe32(sector + 8 + 4 * (rng() % 126), NastyWord(rng, size));
}

}  // namespace checktest
