/*
 * Adds up files and bytes and redraws one counter line on a terminal, at most once in 250 ms
 * unless forced; End blanks that line if it was ever drawn.
 */
#include "filetools/progress.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace filetools {

namespace {
int64_t NowMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}
}  // namespace

Progress::Progress() : terminal_(isatty(STDERR_FILENO) == 1) {}

void Progress::File() {
    ++files_;
    Show(false);
}

void Progress::Bytes(uint64_t n) {
    bytes_ += n;
    Show(false);
}

void Progress::Show(bool force) {
    if (!terminal_) return;
    int64_t now = NowMs();
    if (!force && now - last_ < 250) return;
    last_ = now;
    // The shift rounds down: 3,000,000 bytes show as 2 MiB.
    std::fprintf(stderr, "\r   %llu files, %llu MiB  ", static_cast<unsigned long long>(files_),
                 static_cast<unsigned long long>(bytes_ >> 20));
    shown_ = true;
}

void Progress::End() {
    if (shown_) std::fprintf(stderr, "\r%40s\r", "");
    shown_ = false;
}

}  // namespace filetools
