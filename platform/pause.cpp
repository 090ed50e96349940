// The replaceable pause of the volume walks.
#include "platform/pause.h"

#include "platform/doscalls.h"

namespace platform {
namespace {
PauseFunction g_pause = nullptr;
}

void Pause(uint32_t milliseconds) {
    if (g_pause) {
        g_pause(milliseconds);
        return;
    }
    DosSleep(milliseconds);
}

PauseFunction SetPauseFunction(PauseFunction function) {
    PauseFunction old = g_pause;
    g_pause = function;
    return old;
}

}  // namespace platform
