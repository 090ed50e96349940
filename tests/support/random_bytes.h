// Bytes that differ from test to test but never from run to run: the low
// byte of each value of a Mersenne twister seeded with `seed`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace testsupport {

inline std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed) {
    std::vector<uint8_t> v(count);
    std::mt19937 r(seed);
    for (auto& b : v) b = uint8_t(r());
    return v;
}

}  // namespace testsupport
