// What the engine's sources share. Private to the engine.
#pragma once

#include <cstdint>

#include "engine/state.h"

namespace engine {

// Sectors first .. first + count - 1 lie on the volume past its fixed
// sectors: the only ones the engine reads through a pointer from disk or
// writes.
bool SectorsOnVolume(const Volume::State& s, uint32_t first, uint32_t count);

// Before the first change of a mount: refuses on a read-only mount or after
// a failed write, and sets the dirty bit (durably) once.
uint32_t BeginChange(Volume::State& s);

// Records a failed write (the first one is kept and reported at Unmount)
// and returns it.
uint32_t Failed(Volume::State& s, uint32_t status);

}  // namespace engine
