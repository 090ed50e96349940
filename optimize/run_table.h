// The table of active runs, one slot per volume (the file or device bound
// to a drive letter, and its partition: letters are each process's own
// bindings), in POSIX shared memory so that every process of the user that
// loads the library sees it: a volume being optimized by one process is
// refused to the others, whatever letter they bind it to.
//
// A slot names its owner by process id and the process's start time, so a
// run that died without freeing its slot (killed, crashed) is recognised
// as gone and its slot taken over by the next run. The slot also keeps the
// one pending step of the owner's current replacement, so that the next
// run can finish what a dead one left half done:
//   kPendingTemp    the temporary file exists beside the file (delete it);
//   kPendingMoveBack the file is deleted and the temporary file holds its
//                   only copy (rename it back).
#pragma once

#include <cstdint>
#include <string>

struct OptimizerContext;

namespace sorbek {

constexpr uint32_t kPendingNone = 0;
constexpr uint32_t kPendingTemp = 1;
constexpr uint32_t kPendingMoveBack = 2;

struct PendingStep {
    uint32_t state = kPendingNone;
    std::string tempPath;  // drive-relative
    std::string filePath;  // drive-relative
};

// Takes the slot of `letter` (A to Z) for `context`: 0, or 5 when a live
// run holds it or the table cannot be reached. *left receives the pending
// step a dead owner left behind (state kPendingNone when none).
uint32_t ClaimSlot(char letter, OptimizerContext* context, PendingStep* left);

// Records the pending step of the run on `letter` (kPendingNone clears it).
void SetPending(char letter, const PendingStep& step);

// Frees the slot. A kPendingMoveBack step stays recorded for the next run.
void ReleaseSlot(char letter);

// The context of this process's run started with `user`, in drive order;
// null when none.
OptimizerContext* FindRun(uint32_t user);

}  // namespace sorbek
