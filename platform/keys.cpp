// Single keys and lines from standard input.
//
// A terminal is switched to single-key mode for the one read and back at
// once; a signal that arrives meanwhile finds the terminal restored, by
// the program's own handlers (InstallSignalExit) or, where it has none, by
// ones installed for the duration of the read. From a pipe or a file a key
// is one byte; line ends between keys are skipped, and one line end right
// after a key belongs to it, so answers can be given one per line.
#include "platform/keys.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/doscalls.h"
#include "platform/tty_mode.h"
#include "platform/vio_session.h"

namespace keys {

namespace {

bool g_keyLineEndPending = false;
int g_keyFd = -1;

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void RestoreAndResend(int sig) {
    platform::LeaveKeyMode();
    // The handler was installed with SA_RESETHAND: this ends the process
    // the way the signal would have.
    raise(sig);
}

void StopAndResume(int) {
    platform::LeaveKeyMode();
    signal(SIGTSTP, SIG_DFL);
    raise(SIGTSTP);
    // Continued: back to single keys.
    struct sigaction sa {};
    sa.sa_handler = StopAndResume;
    sa.sa_flags = SA_RESTART | SA_NODEFER;
    sigaction(SIGTSTP, &sa, nullptr);
    if (g_keyFd >= 0) platform::EnterKeyMode(g_keyFd);
}

// Handlers that put the terminal back for signals the program leaves at
// their default action, for as long as one key is read.
class ReadGuard {
public:
    explicit ReadGuard(int fd) {
        g_keyFd = fd;
        for (size_t i = 0; i < kCount; ++i) {
            struct sigaction old {};
            sigaction(kEndingSignals[i], nullptr, &old);
            installed_[i] = old.sa_handler == SIG_DFL && !(old.sa_flags & SA_SIGINFO);
            if (!installed_[i]) continue;
            struct sigaction sa {};
            sa.sa_handler = RestoreAndResend;
            sa.sa_flags = SA_RESETHAND | SA_RESTART;
            sigaction(kEndingSignals[i], &sa, nullptr);
        }
        struct sigaction old {};
        sigaction(SIGTSTP, nullptr, &old);
        stopInstalled_ = old.sa_handler == SIG_DFL && !(old.sa_flags & SA_SIGINFO);
        if (stopInstalled_) {
            struct sigaction sa {};
            sa.sa_handler = StopAndResume;
            sa.sa_flags = SA_RESTART | SA_NODEFER;
            sigaction(SIGTSTP, &sa, nullptr);
        }
    }
    ~ReadGuard() {
        for (size_t i = 0; i < kCount; ++i)
            if (installed_[i]) signal(kEndingSignals[i], SIG_DFL);
        if (stopInstalled_) signal(SIGTSTP, SIG_DFL);
        g_keyFd = -1;
    }

private:
    static constexpr size_t kCount = sizeof kEndingSignals / sizeof kEndingSignals[0];
    bool installed_[kCount] = {};
    bool stopInstalled_ = false;
};

// One byte of standard input; EOF at its end or on an error other than an
// interrupted read.
int NextByte() {
    for (;;) {
        errno = 0;
        int c = getc(stdin);
        if (c != EOF) return c;
        if (ferror(stdin) && errno == EINTR) {
            clearerr(stdin);
            continue;
        }
        return EOF;
    }
}

bool StdinIsTerminal() {
    int fd = fileno(stdin);
    return fd >= 0 && isatty(fd);
}

int ReadTerminalKey(int fd) {
    ReadGuard guard(fd);
    if (!platform::EnterKeyMode(fd)) return NextByte();
    int c = NextByte();
    platform::LeaveKeyMode();
    return c;
}

}  // namespace

int ReadKey() {
    vio::PrepareForInput();
    if (StdinIsTerminal()) {
        int c = ReadTerminalKey(fileno(stdin));
        return c == EOF ? kKeyEof : c;
    }
    int c;
    do {
        c = NextByte();
    } while (c == '\r' || c == '\n');
    if (c == EOF) return kKeyEof;
    g_keyLineEndPending = true;
    return c;
}

bool AskYesNo() {
    for (;;) {
        int key = ReadKey();
        if (key == kKeyEof) return false;
        if (key == 'Y' || key == 'y') return true;
        if (key == 'N' || key == 'n') return false;
        DosBeep(1000, 125);
    }
}

int AskChoice(const char* accepted) {
    if (!accepted || !*accepted) return kKeyEof;
    for (;;) {
        int key = ReadKey();
        if (key == kKeyEof) return kKeyEof;
        int upper = toupper(key);
        for (const char* p = accepted; *p; ++p)
            if (toupper(static_cast<unsigned char>(*p)) == upper) return upper;
        DosBeep(1000, 125);
    }
}

bool ReadLine(char* buffer, unsigned max) {
    vio::PrepareForInput();
    bool terminal = StdinIsTerminal();
    bool echoed = false;
    if (terminal) {
        termios t;
        echoed = tcgetattr(fileno(stdin), &t) == 0 && (t.c_lflag & ECHO);
    } else if (g_keyLineEndPending) {
        int c = NextByte();
        if (c == '\r') {
            c = NextByte();
            if (c != '\n' && c != EOF) ungetc(c, stdin);
        } else if (c != '\n' && c != EOF) {
            ungetc(c, stdin);
        }
    }
    g_keyLineEndPending = false;

    unsigned n = 0;
    bool any = false;
    int c;
    while ((c = NextByte()) != EOF) {
        any = true;
        if (c == '\n') break;
        if (buffer && n + 1 < max) buffer[n++] = char(c);
    }
    if (n > 0 && buffer[n - 1] == '\r') --n;
    if (buffer && max > 0) buffer[n] = '\0';
    if (!any) return false;
    vio::NoteInputLine(buffer ? buffer : "", n, echoed);
    return true;
}

void RestoreTerminal() { platform::LeaveKeyMode(); }

}  // namespace keys
