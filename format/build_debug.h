// The build-time debug word the formatters copy into the drive record's
// debugFlags: 0 in a normal build. Set it when configuring, e.g.
//   cmake -DHPFS_FORMAT_DEBUG=0x7 ...
#pragma once

#include <cstdint>

#ifndef HPFS_FORMAT_DEBUG
#define HPFS_FORMAT_DEBUG 0
#endif

namespace format {
constexpr uint32_t kBuildDebugWord = HPFS_FORMAT_DEBUG;
}
