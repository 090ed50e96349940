// Pauses of the library walks that read a volume the file system may be
// changing at the same time (the path walk's 500 ms per attempt and 1 ms
// before each read). They all go through Pause, so a test can put its own
// function in place and count the pauses instead of waiting for them.
#pragma once

#include <cstdint>

namespace platform {

using PauseFunction = void (*)(uint32_t milliseconds);

// Waits `milliseconds` (DosSleep), or calls the function put in place.
void Pause(uint32_t milliseconds);

// Puts `function` in place of the real wait (null: the real wait again)
// and returns the one it replaces (null for the real wait).
PauseFunction SetPauseFunction(PauseFunction function);

}  // namespace platform
