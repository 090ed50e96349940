// The recording half of undo files, as SectorIO calls it (private to
// drive/). The contract is in drive/undo.h.
#pragma once

#include <cstdint>
#include <functional>

struct RuddockState;

namespace ruddock {

class UndoLog;

// Reads `count` volume sectors from `first` into `buffer` as they are on
// the volume now: 0 or a SectorIO status.
using UndoReader = std::function<uint32_t(int64_t first, uint64_t count, uint8_t* buffer)>;

// Called by SectorIO before it writes volume sectors [first, end) from
// `data`: saves those this run has not saved yet and makes the undo file
// durable. 0 lets the write go on; anything else refuses it whole.
uint32_t SaveBeforeWrite(RuddockState* st, int64_t first, int64_t end, const uint8_t* data, const UndoReader& read);

// Ends the drive's recording, if any (CloseDrive): 0 or 29.
uint32_t EndRecording(RuddockState* st);

}  // namespace ruddock
