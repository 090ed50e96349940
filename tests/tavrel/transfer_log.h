// Notes every SectorIO request the volume library makes.
//
// The test executable defines SectorIO itself; the dynamic linker binds
// the library's calls to it, and it hands each request on to Ruddock's
// unchanged. Tests use it to prove which sectors were (or were never)
// asked for.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

namespace tavrel_test {

struct Transfer;
void PrintTo(const Transfer& t, std::ostream* os);

struct Transfer {
    int32_t first;
    uint32_t count;
    uint32_t function;
    bool operator==(const Transfer&) const = default;
};

void StartLog();
std::vector<Transfer> StopLog();

}  // namespace tavrel_test
