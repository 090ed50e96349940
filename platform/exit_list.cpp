// The exit list and the programs' ending signals.
//
// Exit-list handlers run once, from the C library's exit processing, so
// they run on exit(), on a return from main and after a handled signal
// (the signal handler ends the process through exit()).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/doscalls.h"
#include "platform/keys.h"

namespace {

struct Entry {
    uint32_t order;
    uint64_t sequence;
    ExitListHandler handler;
};

std::mutex g_mutex;
std::vector<Entry>& List() {
    static auto* list = new std::vector<Entry>;
    return *list;
}
uint64_t g_sequence = 0;
bool g_hooked = false;
bool g_ran = false;
volatile sig_atomic_t g_reason = TC_EXIT;
volatile sig_atomic_t g_signalExitCode = 0;
std::atomic<bool> g_ending{false};

void RunExitList() {
    std::vector<Entry> entries;
    {
        std::lock_guard lock(g_mutex);
        if (g_ran) return;
        g_ran = true;
        entries = List();
    }
    // Lower order first; within one order the most recently added first.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.order != b.order ? a.order < b.order : a.sequence > b.sequence;
    });
    for (const Entry& e : entries) e.handler(uint32_t(g_reason));
}

void Watchdog(int) { _exit(g_signalExitCode); }

void OnEndingSignal(int sig) {
    if (g_ending.exchange(true)) _exit(g_signalExitCode);
    keys::RestoreTerminal();
    g_reason = (sig == SIGINT || sig == SIGTERM || sig == SIGHUP || sig == SIGQUIT)
                   ? TC_KILLPROCESS
                   : TC_TRAP;
    // The exit processing runs in the handler; should it block on a lock
    // the interrupted code held, the process still ends with its code.
    signal(SIGALRM, Watchdog);
    alarm(10);
    exit(g_signalExitCode);
}

}  // namespace

extern "C" uint32_t DosExitList(uint32_t order, ExitListHandler handler) {
    uint32_t function = order & 0xFF;
    uint32_t position = (order >> 8) & 0xFF;
    std::lock_guard lock(g_mutex);
    switch (function) {
    case EXLST_ADD: {
        if (!handler) return ERROR_INVALID_PARAMETER;
        auto& list = List();
        auto it = std::find_if(list.begin(), list.end(),
                               [&](const Entry& e) { return e.handler == handler; });
        if (it != list.end()) list.erase(it);
        list.push_back(Entry{position, ++g_sequence, handler});
        if (!g_hooked) {
            g_hooked = true;
            atexit(RunExitList);
        }
        return NO_ERROR;
    }
    case EXLST_REMOVE: {
        auto& list = List();
        auto it = std::find_if(list.begin(), list.end(),
                               [&](const Entry& e) { return e.handler == handler; });
        if (it == list.end()) return ERROR_INVALID_PARAMETER;
        list.erase(it);
        return NO_ERROR;
    }
    case EXLST_EXIT:
        return NO_ERROR;
    default:
        return ERROR_INVALID_FUNCTION;
    }
}

namespace platform {

void InstallSignalExit(int exitCode) {
    g_signalExitCode = exitCode;
    struct sigaction sa {};
    sa.sa_handler = OnEndingSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        sa.sa_flags = 0;
        sigaction(sig, &sa, nullptr);
    }
    // A fault inside the exit processing must not fault forever: the
    // handler is entered again and ends the process at once.
    for (int sig : {SIGILL, SIGSEGV, SIGFPE, SIGBUS}) {
        sa.sa_flags = SA_NODEFER;
        sigaction(sig, &sa, nullptr);
    }
}

}  // namespace platform
