// Test fixtures other systems write and the engine does not: an fnode's
// extended attribute list kept behind an allocation sector (fnode byte 54
// bit 0x02, EaSector naming the top of an allocation tree whose runs hold
// the list), made with the volume library's own calls on a closed image.
#pragma once

#include <cstdint>
#include <string>

namespace engine_test {

// Moves the outside list of the fnode at `fnodeSector` (one run, as the
// engine writes it) into `pieces` runs of newly claimed sectors spread
// over the volume, behind one allocation sector (`levels` 1) or an
// internal one above it (`levels` 2), and gives the old run back. The
// image is opened on drive `letter` (and its first HPFS partition, if it
// has partitions). "" or what failed.
std::string KeepEaListInTree(char letter, const std::string& image, uint32_t fnodeSector, uint32_t pieces,
                             uint32_t levels);

}  // namespace engine_test
