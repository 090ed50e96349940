/*
 * Replaces an open drive's medium with the one a caller's function builds around it.
 */
#include "drive/medium_layer.h"

#include "drive/state.h"
#include "platform/doscalls.h"

namespace ruddock {

uint32_t LayerMedium(DriveRecord* drive, const MediumLayer& layer) {
    RuddockState* st = StateOf(drive);
    if (!st) return ERROR_INVALID_HANDLE;
    if (!st->medium || !layer) return ERROR_NOT_READY;
    // The state holds no medium while the layer runs.
    st->medium = layer(std::move(st->medium));
    return st->medium ? 0u : uint32_t(ERROR_NOT_READY);
}

}  // namespace ruddock
