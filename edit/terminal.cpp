#include "edit/terminal.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace edit {

namespace {

// The alternate screen, a home cursor and a blank screen; and back.
constexpr char kTake[] = "\x1b[?1049h\x1b[H\x1b[2J";
constexpr char kGiveBack[] = "\x1b[0m\x1b[?25h\x1b[?1049l";

termios g_saved;
termios g_keys;
termios g_line;
volatile sig_atomic_t g_lineMode = 0;  // the go-to prompt is reading
int g_inFd = -1;
int g_outFd = -1;
volatile sig_atomic_t g_entered = 0;
volatile sig_atomic_t g_redraw = 0;

void Put(const char* text, size_t len) {
    while (len > 0) {
        ssize_t n = write(g_outFd, text, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        len -= size_t(n);
    }
}

// Both halves are async-signal-safe: the handlers call them.
void GiveBack() {
    if (!g_entered) return;
    Put(kGiveBack, sizeof kGiveBack - 1);
    tcsetattr(g_inFd, TCSADRAIN, &g_saved);
    g_entered = 0;
}

void TakeAgain() {
    if (g_inFd < 0 || g_entered) return;
    tcsetattr(g_inFd, TCSADRAIN, g_lineMode ? &g_line : &g_keys);
    Put(kTake, sizeof kTake - 1);
    g_entered = 1;
}

constexpr int kEnding[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kCrash[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

void OnEnding(int sig) {
    GiveBack();
    // Installed with SA_RESETHAND: the signal now ends the process as it
    // would have without the editor.
    raise(sig);
}

void OnStop(int);

void InstallStop() {
    struct sigaction sa {};
    sa.sa_handler = OnStop;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: the key loop wakes up and redraws
    sigaction(SIGTSTP, &sa, nullptr);
}

void OnStop(int) {
    int saved = errno;
    bool wasEntered = g_entered;
    GiveBack();
    signal(SIGTSTP, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGTSTP);
    // Continued (fg): the screen is ours again.
    InstallStop();
    if (wasEntered) TakeAgain();
    g_redraw = 1;
    errno = saved;
}

void OnResize(int) { g_redraw = 1; }

}  // namespace

bool EnterTerminal(int inFd, int outFd) {
    if (!isatty(inFd) || !isatty(outFd)) return false;
    if (tcgetattr(inFd, &g_saved) != 0) return false;
    g_keys = g_saved;
    // Single bytes, no echo, no CR/LF translation of the keys and no
    // flow control (Ctrl+S would freeze the screen); signals stay on.
    g_keys.c_lflag &= ~tcflag_t(ICANON | ECHO | IEXTEN);
    g_keys.c_iflag &= ~tcflag_t(IXON | ICRNL | INLCR | IGNCR);
    g_keys.c_cc[VMIN] = 1;
    g_keys.c_cc[VTIME] = 0;
    g_inFd = inFd;
    g_outFd = outFd;
    g_entered = 0;
    TakeAgain();
    return g_entered != 0;
}

void LeaveTerminal() { GiveBack(); }

void InstallTerminalHandlers() {
    static bool done = false;
    if (done) return;
    done = true;
    for (int sig : kEnding) {
        struct sigaction sa {};
        sa.sa_handler = OnEnding;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESETHAND;
        sigaction(sig, &sa, nullptr);
    }
    for (int sig : kCrash) {
        struct sigaction sa {};
        sa.sa_handler = OnEnding;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESETHAND | SA_NODEFER;
        sigaction(sig, &sa, nullptr);
    }
    InstallStop();
    struct sigaction sa {};
    sa.sa_handler = OnResize;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGWINCH, &sa, nullptr);
}

bool TakeRedrawRequest() {
    if (!g_redraw) return false;
    g_redraw = 0;
    return true;
}

void TerminalSize(uint16_t* rows, uint16_t* cols) {
    winsize ws{};
    *rows = 24;
    *cols = 80;
    int fd = g_outFd >= 0 ? g_outFd : STDOUT_FILENO;
    if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        *rows = ws.ws_row;
        *cols = ws.ws_col;
    }
}

void ClearTerminal() {
    static const char kClear[] = "\x1b[0m\x1b[H\x1b[2J";
    if (g_outFd >= 0) Put(kClear, sizeof kClear - 1);
}

void WriteTerminal(const char* text) {
    if (g_outFd >= 0 && text) Put(text, strlen(text));
}

LineInputMode::LineInputMode() {
    if (!g_entered) return;
    g_line = g_keys;
    g_line.c_lflag |= ICANON | ECHO | IEXTEN;
    g_line.c_iflag |= ICRNL;
    g_lineMode = 1;
    tcsetattr(g_inFd, TCSADRAIN, &g_line);
}

LineInputMode::~LineInputMode() {
    if (!g_lineMode) return;
    g_lineMode = 0;
    if (g_entered) tcsetattr(g_inFd, TCSADRAIN, &g_keys);
}

}  // namespace edit
