// Notes the SectorIO requests made while logging is on. The test
// executable defines SectorIO itself; the libraries' calls bind to it and
// it hands every request on to Ruddock's unchanged.
#pragma once

#include <cstdint>
#include <vector>

namespace assemble_test {

struct Transfer {
    int32_t first;
    uint32_t count;
    uint32_t function;
    uint32_t status;
};

void StartSectorLog();
std::vector<Transfer> StopSectorLog();

}  // namespace assemble_test
