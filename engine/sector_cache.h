// The sectors a mounted volume keeps going back to (bitmaps, dnodes,
// fnodes, allocation sectors) kept in memory, as a layer over the drive's
// medium (drive/medium_layer.h).
//
// Write-through: every write goes to the medium below at once, in the
// order it was made, as one call of the same size, and only a write the
// medium took changes what is kept, so the medium always holds everything
// written and the order of writes a crash may cut is unchanged. A write
// the medium refused drops the sectors it touched: what they hold is then
// the medium's to say. A read is served from memory only when every sector
// of it is kept; otherwise it goes to the medium in one call and what it
// brought is kept.
//
// Only transfers of a structure's size are kept: a longer one (file data)
// passes by, updating the copies of sectors it wrote, so a
// large copy neither pushes the structures out nor pays for being kept.
// Memory is bounded by the size given; the least recently used sectors
// (by a clock) make room; it keeps 64 sectors at least. The
// layer ends with the drive's open, so a new mount starts from the medium.
// It is put only over a drive opened for writing, which holds the volume
// locked: nobody else writes the medium meanwhile. (A read-only open may
// be a guest of a writer in this process, whose writes would not pass
// through it.)
#pragma once

#include <cstddef>
#include <memory>

#include "drive/medium.h"

namespace engine {

constexpr size_t kSectorCacheBytes = size_t(16) << 20;
// A dnode or a bitmap block; fnodes and allocation sectors are one sector.
constexpr size_t kCachedTransferMax = 2048;

std::unique_ptr<ruddock::Medium> MakeSectorCache(std::unique_ptr<ruddock::Medium> below,
                                                 size_t bytes = kSectorCacheBytes);

}  // namespace engine
