/*
 * Carries a tool's run from opening a volume to its exit code, and brings typed paths into one
 * form. Open arms the signal handlers and opens the volume, Fail reports problems while the caller
 * works, and Finish unmounts and picks the code. Signals reach the rest only through one
 * process-wide flag, which is not cleared here. The path helpers keep no state and share one
 * splitter, so they agree on where a name ends.
 */
#include "filetools/common.h"

#include <csignal>
#include <cstdio>
#include <vector>

#include "codepage/names.h"

namespace filetools {

namespace {
// Holds the number of the last signal noted, 0 for none; a handler may write this type while the
// program reads it.
volatile std::sig_atomic_t g_signal = 0;
void Note(int sig) { g_signal = sig; }

void HoldEndingSignals() {
    struct sigaction sa {};
    sa.sa_handler = Note;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a read of a slow source returns, and the copy stops.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}
}  // namespace

bool Stopped() { return g_signal != 0; }

bool ChangeOption(int c, const char* arg, ChangeOptions* out) {
    if (c == 'n') out->dryRun = true;
    else if (c == kUndoOption) out->undoFile = arg;
    else return false;
    return true;
}

bool Session::Open(const std::string& image, int partition, const ChangeOptions& change) {
    image_ = image;
    fsglue::OpenOptions o;
    o.image = image;
    o.partition = partition;
    o.dryRun = change.dryRun;
    o.undoFile = change.undoFile;
    dryRun_ = change.dryRun;
    std::string message;
    // Armed before the volume is opened, so a signal during OpenVolume is noted and does not kill
    // the process.
    HoldEndingSignals();
    volume_ = fsglue::OpenVolume(o, &message);
    if (!volume_) {
        std::fprintf(stderr, "%s: %s: %s\n", program_, image.c_str(), message.c_str());
        return false;
    }
    return true;
}

bool Session::Fail(const std::string& path, const std::string& what) {
    std::fprintf(stderr, "%s: %s: %s: %s\n", program_, image_.c_str(), path.c_str(), what.c_str());
    return false;
}

bool Session::Fail(const std::string& path, fsglue::Status status) { return Fail(path, fsglue::Describe(status)); }

int Session::Finish(bool ok) {
    // Null after a failed Open, and also after an earlier Finish.
    if (!volume_) return kExitCannotOpen;
    fsglue::Status s = volume_->Unmount();
    volume_.reset();
    // A failed unmount outranks an interruption, which outranks ok; a dry run adds a message but
    // leaves the code alone.
    if (s) {
        std::fprintf(stderr, "%s: %s: the last writes failed: %s\n", program_, image_.c_str(),
                     fsglue::Describe(s).c_str());
        return kExitNotClean;
    }
    if (dryRun_) std::fprintf(stderr, "%s: dry run: nothing was written to %s\n", program_, image_.c_str());
    if (Stopped()) {
        std::fprintf(stderr, "%s: %s: interrupted; what was done before is on the volume, which was closed cleanly\n",
                     program_, image_.c_str());
        return kExitInterrupted;
    }
    return ok ? kExitOk : kExitSomeFailed;
}

namespace {
// As every program splits a typed path: an escaped separator (\x5C, \x2F)
// stays in its name, ".." goes up one.
std::vector<std::string> Parts(const std::string& path) { return codepage::SplitTypedPath(path); }
}  // namespace

std::string Normal(const std::string& path) {
    std::string out;
    for (const std::string& p : Parts(path)) {
        out += '/';
        out += p;
    }
    return out.empty() ? "/" : out;
}

// Only dir is normalised; name is appended unsplit, so "A/" and "B" give "/A/B".
std::string Join(const std::string& dir, const std::string& name) {
    std::string d = Normal(dir);
    if (d != "/") d += '/';
    d += name;
    return d;
}

std::string LastName(const std::string& path) {
    std::vector<std::string> parts = Parts(path);
    return parts.empty() ? "" : parts.back();
}

// "/A/B/C" gives "/A/B"; "/A" and the root both give "/", where a climb through the parents has to
// stop.
std::string Parent(const std::string& path) {
    std::vector<std::string> parts = Parts(path);
    if (parts.size() <= 1) return "/";
    std::string out;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        out += '/';
        out += parts[i];
    }
    return out;
}

}  // namespace filetools
