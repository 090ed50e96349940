// Records the sector transfers a test's code asks Ruddock for.
//
// The test executable defines SectorIO itself, which takes precedence over
// Ruddock's for every caller (Ruddock's own calls included); each request
// is noted and then handed to Ruddock's SectorIO unchanged. Tests use it to
// prove that a check never even asks for a sector outside the volume.
#pragma once

#include <cstdint>
#include <vector>

namespace checktest {

struct Transfer {
    int64_t first;
    uint32_t count;
    uint32_t function;
};

void StartRecording();
std::vector<Transfer> StopRecording();

}  // namespace checktest
