// DisplayCheckHPFSError: one line per failed volume check.
#include "display/check_report.h"

#include <cstdio>

namespace {

// Indexed by bit number.
constexpr const char* kLines[] = {
    "   Boot Record does not show HPFS as format\n",
    "   Boot Record shows incompatible sector size\n",
    "   Superblock read failed\n",
    "   Spareblock read failed\n",
    "   Incorrect Superblock signature\n",
    "   Incorrect Spareblock signature\n",
    "   Could not find entry in Partition Table\n",
    "   Superblock lists incorrect total sectors on volume\n",
    "   Could not find Root Directory\n",
    "   Bitmap List read failed\n",
    "   Invalid entry in Bitmap List\n",
    "   Superblock lists more than 2040 bad sectors\n",
    "   Bad Sector Map read failed\n",
    "   Bad Sector Map has invalid sectors listed\n",
    "   Bad Sector Map has too many sectors listed\n",
    "   Hot-Fix Map read failed\n",
    "   Invalid Hot-Fix Map\n",
};
static_assert(sizeof kLines / sizeof kLines[0] == 17);

}  // namespace

extern "C" void DisplayCheckHPFSError(uint32_t checkResult) {
    for (unsigned bit = 0; bit < 17; ++bit)
        if (checkResult & (1u << bit)) std::printf("%s", kLines[bit]);
}
