// The program's identification block in the boot record (bytes 448 to
// 507): defined with the on-disk structures, since the boot record repair
// keeps it too.
#pragma once

#include "ondisk/id_block.h"

namespace format {

using hpfs::IdKey;
using hpfs::kIdBlockOffset;
using hpfs::kIdBlockSize;
using hpfs::kIdText;
using hpfs::ScrambledIdBlock;
using hpfs::Unscramble;

}  // namespace format
