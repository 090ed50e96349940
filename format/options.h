// The formatter's command line: the options record and its parser.
//
//   pelmark d: [label] [/W] [/V] [/JAZ] [/2880] [/1440] [/720] [/1200] [/360]
//
// Arguments come in any order. Each is looked at in an upper-cased working
// copy whose leading '-' stands for '/'; anything that is not a drive, a
// known switch or a size is the volume label, kept as typed.
#pragma once

#include <cstdint>
#include <vector>

namespace format {

struct Options {
    uint32_t mediaSize = 0;  // diskette KB (360 720 1200 1440 2880), 0 none
    uint32_t verify = 0;     // /V
    uint32_t wipe = 0;       // /W or any size switch
    char drive[4] = {};      // "X:" once a drive is given
    char label[12] = {};     // first 11 characters as typed, zero-filled
    bool jaz = false;        // /JAZ: sector count from the partition table

    // Not on pelmark's command line; mkfs.hpfs fills them.
    bool serialGiven = false;         // serial below, instead of a new one
    uint32_t serial = 0;
    std::vector<uint32_t> knownBad;   // bad sectors, relative to the volume
};

// While parsing, a media size of this value stands for /JAZ.
constexpr uint32_t kJazMediaSize = 0xFFFF;

// Parses argv[1..argc-1] into *options (cleared first). Returns 0, or the
// formatter status 3 (second drive), 13 (second format), 22 (no drive) or
// 14 (the label holds a byte the boot record cannot keep: every byte of
// the label typed must be printable ASCII, 0x20 to 0x7E; a later label
// replaces an earlier one, so only the last is judged).
int ParseArguments(int argc, char** argv, Options* options);

// The banner printed before anything else, and the usage text.
extern const char kBanner[];
extern const char kUsage[];

}  // namespace format
