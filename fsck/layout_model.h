// Where the formatter puts every system structure of a volume.
//
// The layout follows from the volume's size, whether it is a partition
// and its bad sectors alone: the formatter claims its structures one after
// another on an empty volume. FormatterLayout runs the structure assembly
// itself (BuildSystemAreas) on a scratch volume of the same size that
// lives in memory (an anonymous memory file, sparse: only what the build
// writes takes room) and reports where it put each structure. Nothing is
// read from or written to the volume being checked.
//
// The result is a cross-check, never evidence on its own: the checker
// takes a place from it only where the volume's own structures are found
// there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drive/drive.h"
#include "ondisk/layout.h"

namespace fsck {

struct FormatterLayoutResult {
    hpfs::Superblock superblock{};
    hpfs::Spareblock spareblock{};
    std::vector<uint32_t> bitmapList;   // every word of the list's sectors
    std::vector<uint32_t> hotFixList;   // the 512 words of the hot-fix list
    uint32_t rootDnode = 0;
};

// `sectors`: the volume's size; `partitioned` as the drive record has it;
// `bad`: its recorded bad sectors. False with *why when the scratch volume
// cannot be had or the build fails.
bool FormatterLayout(uint32_t sectors, bool partitioned, const std::vector<uint32_t>& bad,
                     FormatterLayoutResult* out, std::string* why);

}  // namespace fsck
