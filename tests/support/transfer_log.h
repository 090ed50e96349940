// Notes the SectorIO requests made while logging is on.
//
// A test executable that compiles transfer_log.cpp defines SectorIO
// itself; the dynamic linker binds every caller's SectorIO to it (the
// libraries' and Ruddock's own), and it hands each request on to Ruddock's
// unchanged. Tests use it to prove which sectors were, or were never,
// asked for.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

namespace transfer_log {

struct Transfer {
    int64_t first = 0;
    uint32_t count = 0;
    uint32_t function = 0;
    uint32_t status = 0;   // what Ruddock answered; not compared
    bool operator==(const Transfer& o) const {
        return first == o.first && count == o.count && function == o.function;
    }
};
void PrintTo(const Transfer& t, std::ostream* os);

void Start();
std::vector<Transfer> Stop();

}  // namespace transfer_log
