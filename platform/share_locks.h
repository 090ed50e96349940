// Share modes between opens of one file, with open-file-description locks
// on marker bytes far beyond any data (advisory: only DosOpen's callers
// honour them).
//
// An open announces its access (read, write) and what it denies (read,
// write) with shared locks on one marker byte each; a new open first tests
// that nobody denies what it wants and nobody has what it denies. A whole-
// file flock serialises the test-and-announce steps between processes.
#pragma once

namespace platform {

struct ShareRequest {
    bool read = false, write = false;
    bool denyRead = false, denyWrite = false;
};

// Claims the share on `fd`, a descriptor of the file open for reading
// (shared locks need one) that stays open as long as the claim. False when the
// request conflicts with another open (a sharing violation). Where the file
// system has no such locks, sharing is not enforced and this succeeds.
bool ClaimShare(int fd, const ShareRequest& request);
// Does any open made through DosOpen hold this file now?
bool HeldOpen(const char* path);

}  // namespace platform
