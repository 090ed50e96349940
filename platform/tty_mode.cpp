/*
 * Switches a terminal between its saved settings and single-key input, with one saved copy shared
 * by both functions.
 */
#include "platform/tty_mode.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

namespace platform {

namespace {
termios g_saved;
int g_fd = -1;
volatile sig_atomic_t g_active = 0;
}  // namespace

bool EnterKeyMode(int fd) {
    termios now;
    if (tcgetattr(fd, &now) != 0) return false;
    // A repeated call while active must not save the single-key settings as the ones to restore.
    if (!g_active) {
        g_saved = now;
        g_fd = fd;
    }
    termios raw = g_saved;
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &raw) != 0) return false;
    g_active = 1;
    return true;
}

void LeaveKeyMode() {
    if (!g_active) return;
    tcsetattr(g_fd, TCSANOW, &g_saved);
    g_active = 0;
}

}  // namespace platform
