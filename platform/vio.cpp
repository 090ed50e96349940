// The video services and the screen session: one model per process, the
// back end chosen when the screen starts, and standard output routed
// through the screen while it is active.
#include "platform/vio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/doscalls.h"
#include "platform/screen.h"
#include "platform/screen_output.h"
#include "platform/vio_session.h"

namespace vio {

namespace {

struct Session {
    std::recursive_mutex mutex;
    Screen screen{kVioRows, kVioCols};
    std::unique_ptr<ScreenOutput> output;  // null: model only
    bool started = false;
    bool modelOnly = false;
    FILE* realOut = nullptr;   // the standard output the program began with
    FILE* routed = nullptr;    // what `stdout` is while the screen owns it
    std::string partialLine;   // message text after the last newline, before the start
    bool exitHook = false;
};

// Never destroyed: the exit hook and late writers may still need it.
Session& S() {
    static Session* session = new Session;
    return *session;
}

ssize_t RoutedWrite(void*, const char* data, size_t len) {
    Session& s = S();
    std::lock_guard lock(s.mutex);
    if (s.output)
        s.output->Text(reinterpret_cast<const uint8_t*>(data), len);
    else if (s.realOut)
        fwrite(data, 1, len, s.realOut);
    return ssize_t(len);
}

// Pending printf text goes into the screen before a video call, so that
// both keep their order. Done before taking the session lock: the routed
// stream takes its own lock first and then the session's.
void DrainStdout() {
    Session& s = S();
    if (s.routed && stdout == s.routed) fflush(stdout);
}

void Release(Session& s) {
    if (s.routed && stdout == s.routed) {
        fflush(stdout);
        stdout = s.realOut;
    }
    s.output.reset();
    s.screen.SetObserver(nullptr);
}

void AtExit() {
    Flush();
    Session& s = S();
    std::lock_guard lock(s.mutex);
    Release(s);
}

void Start(Session& s) {
    if (s.started) return;
    s.started = true;
    s.screen.Reset(s.screen.Rows(), s.screen.Cols());
    if (s.modelOnly) return;

    fflush(stdout);
    s.realOut = stdout;
    int fd = fileno(stdout);
    if (fd >= 0 && isatty(fd))
        s.output = MakeTerminalOutput(&s.screen, s.realOut, fd);
    else
        s.output = MakeLineOutput(&s.screen, s.realOut);
    s.screen.SetObserver(s.output.get());
    s.output->Resume(reinterpret_cast<const uint8_t*>(s.partialLine.data()),
                     s.partialLine.size());
    s.partialLine.clear();

    if (!s.routed) {
        cookie_io_functions_t io{};
        io.write = RoutedWrite;
        s.routed = fopencookie(nullptr, "w", io);
        if (s.routed) setvbuf(s.routed, nullptr, _IOLBF, 4096);
    }
    if (s.routed) stdout = s.routed;
    if (!s.exitHook) {
        s.exitHook = true;
        atexit(AtExit);
    }
}

void Remember(Session& s, const char* data, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        if (data[i] == '\n')
            s.partialLine.clear();
        else
            s.partialLine += data[i];
    }
    // A long unfinished line has wrapped; only its last screen rows matter.
    if (s.partialLine.size() > 8 * kVioCols) s.partialLine.erase(0, 4 * kVioCols);
}

// Starts a fresh screen of the given size, showing what the old one left.
void Restart(Session& s, uint16_t rows, uint16_t cols) {
    if (s.output) s.output->Finish(true);
    s.screen.Reset(rows, cols);
    if (s.output) {
        bool terminal = isatty(fileno(s.realOut));
        s.output = terminal ? MakeTerminalOutput(&s.screen, s.realOut, fileno(s.realOut))
                            : MakeLineOutput(&s.screen, s.realOut);
        s.screen.SetObserver(s.output.get());
        s.output->Resume(nullptr, 0);
    }
}

// Runs one video operation on the started screen and updates the output.
template <typename Op>
uint16_t WithScreen(Op op) {
    DrainStdout();
    Session& s = S();
    std::lock_guard lock(s.mutex);
    Start(s);
    uint16_t rc = op(s.screen);
    if (s.output) s.output->Update();
    return rc;
}

}  // namespace

int Print(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char small[512];
    va_list copy;
    va_copy(copy, ap);
    int n = vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0) {
        va_end(ap);
        return n;
    }
    if (size_t(n) < sizeof small) {
        Write(small, size_t(n));
    } else {
        std::string big(size_t(n) + 1, '\0');
        vsnprintf(big.data(), big.size(), fmt, ap);
        Write(big.data(), size_t(n));
    }
    va_end(ap);
    return n;
}

int Puts(const char* text) {
    if (!text) return EOF;
    size_t n = strlen(text);
    Write(text, n);
    return int(n);
}

void Write(const char* data, size_t len) {
    if (!data || len == 0) return;
    DrainStdout();
    Session& s = S();
    std::lock_guard lock(s.mutex);
    if (s.output) {
        s.output->Text(reinterpret_cast<const uint8_t*>(data), len);
    } else if (s.modelOnly) {
        Start(s);
        s.screen.Teletype(reinterpret_cast<const uint8_t*>(data), len, true);
    } else if (s.started && s.realOut) {
        // The screen has been released at exit.
        fwrite(data, 1, len, s.realOut);
    } else {
        fwrite(data, 1, len, stdout);
        Remember(s, data, len);
    }
}

bool SetScreenSize(uint16_t rows, uint16_t cols) {
    if (rows < 1 || rows > 200 || cols < 1 || cols > 250) return false;
    DrainStdout();
    Session& s = S();
    std::lock_guard lock(s.mutex);
    if (!s.started) {
        s.screen.Reset(rows, cols);
        return true;
    }
    Restart(s, rows, cols);
    return true;
}

uint16_t Rows() {
    Session& s = S();
    std::lock_guard lock(s.mutex);
    return s.screen.Rows();
}

uint16_t Cols() {
    Session& s = S();
    std::lock_guard lock(s.mutex);
    return s.screen.Cols();
}

Cell CellAt(uint16_t row, uint16_t col) {
    DrainStdout();
    Session& s = S();
    std::lock_guard lock(s.mutex);
    if (row >= s.screen.Rows() || col >= s.screen.Cols()) return Cell{};
    return s.screen.At(row, col);
}

std::string RowText(uint16_t row) {
    DrainStdout();
    Session& s = S();
    std::lock_guard lock(s.mutex);
    std::string text;
    if (row >= s.screen.Rows()) return text;
    for (uint16_t c = 0; c < s.screen.Cols(); ++c) text += char(s.screen.At(row, c).ch);
    return text;
}

void Reset() {
    DrainStdout();
    Session& s = S();
    std::lock_guard lock(s.mutex);
    Start(s);
    Restart(s, s.screen.Rows(), s.screen.Cols());
}

void UseModelOnly(bool on) {
    DrainStdout();
    Session& s = S();
    std::lock_guard lock(s.mutex);
    if (on) {
        if (s.output) s.output->Finish(true);
        Release(s);
        s.modelOnly = true;
        s.started = true;
    } else if (s.modelOnly) {
        s.modelOnly = false;
        s.started = false;
    }
}

void Flush() {
    DrainStdout();
    Session& s = S();
    std::lock_guard lock(s.mutex);
    if (s.output) s.output->Finish(false);
    else if (!s.started) fflush(stdout);
}

void SyncBeforeStdout() {
    DrainStdout();
    Session& s = S();
    std::lock_guard lock(s.mutex);
    if (s.output)
        s.output->Sync();
    else
        fflush(stdout);
}

void PrepareForInput() { SyncBeforeStdout(); }

void NoteInputLine(const char* text, size_t len, bool echoed) {
    Session& s = S();
    std::lock_guard lock(s.mutex);
    if (!s.output) {
        if (echoed) s.partialLine.clear();
        return;
    }
    s.output->InputLine(reinterpret_cast<const uint8_t*>(text), len, echoed);
}

void RingBell() {
    static const char kBel = '\a';
    if (isatty(STDERR_FILENO)) {
        (void)!write(STDERR_FILENO, &kBel, 1);
    } else if (isatty(STDOUT_FILENO)) {
        // Drawing is flushed after every call, so the bell cannot land in
        // the middle of a cursor move.
        (void)!write(STDOUT_FILENO, &kBel, 1);
    } else if (isatty(STDIN_FILENO)) {
        // Both outputs go to files; the user at the keyboard still hears it.
        static int tty = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (tty >= 0) (void)!write(tty, &kBel, 1);
    }
}

}  // namespace vio

extern "C" {

uint16_t VioWrtCharStrAtt(const char* str, uint16_t len, uint16_t row, uint16_t col,
                          const uint8_t* attr, uint16_t) {
    if ((!str && len) || !attr) return ERROR_INVALID_PARAMETER;
    return vio::WithScreen([&](vio::Screen& screen) -> uint16_t {
        if (row >= screen.Rows()) return ERROR_VIO_ROW;
        if (col >= screen.Cols()) return ERROR_VIO_COL;
        screen.WriteAt(reinterpret_cast<const uint8_t*>(str), len, row, col, *attr);
        return 0;
    });
}

uint16_t VioWrtTTY(const char* str, uint16_t len, uint16_t) {
    if (!str && len) return ERROR_INVALID_PARAMETER;
    return vio::WithScreen([&](vio::Screen& screen) -> uint16_t {
        screen.Teletype(reinterpret_cast<const uint8_t*>(str), len, false);
        return 0;
    });
}

uint16_t VioGetCurPos(uint16_t* row, uint16_t* col, uint16_t) {
    if (!row || !col) return ERROR_INVALID_PARAMETER;
    return vio::WithScreen([&](vio::Screen& screen) -> uint16_t {
        *row = screen.CursorRow();
        *col = screen.CursorCol();
        return 0;
    });
}

uint16_t VioSetCurPos(uint16_t row, uint16_t col, uint16_t) {
    return vio::WithScreen([&](vio::Screen& screen) -> uint16_t {
        if (row >= screen.Rows()) return ERROR_VIO_ROW;
        if (col >= screen.Cols()) return ERROR_VIO_COL;
        screen.SetCursor(row, col);
        return 0;
    });
}

uint16_t VioScrollUp(uint16_t top, uint16_t left, uint16_t bottom, uint16_t right,
                     uint16_t lines, const uint8_t* cell, uint16_t) {
    if (!cell) return ERROR_INVALID_PARAMETER;
    return vio::WithScreen([&](vio::Screen& screen) -> uint16_t {
        if (top >= screen.Rows()) return ERROR_VIO_ROW;
        if (left >= screen.Cols()) return ERROR_VIO_COL;
        screen.ScrollUp(top, left, bottom, right, lines, cell[0], cell[1]);
        return 0;
    });
}

}  // extern "C"
