// The problems the checker can report: one table, one way of asking.
//
// Every finding of fsck.hpfs is a row here: a code, the message (a
// printf format filled by the finding), the question asked before the
// fix, what the fix does, and whether a preen run (-p, boot time) may
// make it without asking. Report() prints the message, answers the
// question as -n, -p, -y or the user at the terminal decides, counts the
// finding and returns whether to fix, so every mode behaves alike
// everywhere and the output of a run can be compared with a stored one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace fsck {

enum Problem : uint32_t {
    kProblemSystemArea = 0x0001,       // a finding of the system-area check
    kProblemOutsideVolume = 0x0002,    // a structure points outside the volume
    kProblemClaimedTwice = 0x0003,     // sectors claimed by two structures
    kProblemBootRecord = 0x0004,       // the boot record breaks a rule of the boot record check
    kProblemSuperblock = 0x0005,       // a superblock field that disagrees with the others
    kProblemSpareblock = 0x0006,       // a spareblock field that disagrees with the others
    kProblemSpareDnodes = 0x0007,      // more spare dnodes counted free than there are
    kProblemRootFnodeLost = 0x0008,    // the root fnode unreadable or without its signature
    kProblemDnodeDamaged = 0x0101,     // a dnode lost its signature, Self or Parent
    kProblemDnodeLoop = 0x0102,        // a dnode met twice in the directory walk
    kProblemEntryDamaged = 0x0103,     // an entry that does not fit its dnode
    kProblemEntryOrder = 0x0104,       // entries out of order
    kProblemDownPointer = 0x0106,      // down pointers and the tree's levels disagree
    kProblemTreeTooDeep = 0x0107,      // a directory deeper than any sound one
    kProblemDnodeFirstFree = 0x0108,   // a dnode's used length does not match its entries
    kProblemDirectoryLoop = 0x0109,    // a directory met twice (a cross-linked fnode)
    kProblemTopDnodeLost = 0x010A,     // a directory's top dnode unreadable or without its signature
    kProblemDotDot = 0x010B,           // the special entry names another fnode than its directory's
    kProblemFnodeDamaged = 0x0201,     // an entry's fnode unreadable or without its signature
    kProblemFnodeParent = 0x0202,      // an fnode names another parent
    kProblemFnodeName = 0x0203,        // an fnode holds another name than its entry
    kProblemDirFlag = 0x0204,          // entry and fnode disagree on being a directory
    kProblemSizeMismatch = 0x0205,     // entry and fnode disagree on the size
    kProblemSizeAllocation = 0x0206,   // a size the allocation does not cover
    kProblemAllocDamaged = 0x0207,     // an allocation tree that cannot be followed
    kProblemEaDamaged = 0x0208,        // extended attributes that cannot be followed
    kProblemRootFnode = 0x0209,        // the root fnode names a parent other than itself
    kProblemEntryOutside = 0x020A,     // an entry's fnode outside the volume
    kProblemAllocHeader = 0x020B,      // an allocation header whose counts do not add up
    kProblemRunShared = 0x020C,        // a run of a file's data that another structure uses too
    kProblemSecondName = 0x020D,       // an entry beside the one in the fnode's own parent (a move cut short)
    kProblemCodePage = 0x0301,         // code page directory or data damaged
    kProblemUsedMarkedFree = 0x0401,   // in use, free in the free-space bitmap
    kProblemLostSpace = 0x0402,        // used in the bitmap, used by nothing
    kProblemDirBandUsedFree = 0x0403,  // dnode in use, free in the directory band bitmap
    kProblemDirBandLost = 0x0404,      // used in the directory band bitmap, used by nothing
    kProblemLostFnode = 0x0405,        // an fnode in lost space that no directory names
    kProblemLostSpaceKept = 0x0406,    // lost space kept: the walk could not follow everything
    kProblemDirty = 0x0501,            // the dirty flag on a sound volume
    kProblemSuperblockLost = 0x0601,   // the superblock destroyed; rebuilt from the structures found
    kProblemSpareblockLost = 0x0602,   // the spareblock destroyed; rebuilt from the structures found
    kProblemSuperblockField = 0x0603,  // a superblock field that leads to no structure of its kind
    kProblemSpareblockField = 0x0604,  // a spareblock field that leads to no structure of its kind
    kProblemNotRebuilt = 0x0605,       // a destroyed block whose structures could not all be found
    kProblemTopDnodeFound = 0x0606,    // a directory fnode names no top dnode; its own is found elsewhere
    kProblemEntryNameLength = 0x0607,  // an entry's name runs on into bytes no name holds
    kProblemHotFixUnused = 0x0701,     // a hot-fix slot past those the spareblock counts in use
    kProblemBitmapMisplaced = 0x0702,  // a band's bitmap placed on another structure
    kProblemSpareMisplaced = 0x0703,   // a spare dnode or hot-fix replacement placed on another structure
    kProblemUserIdsMisplaced = 0x0704, // the user id table placed on another structure
};

struct ProblemRow {
    Problem code;
    const char* name;      // the constant's name, for the doc
    const char* message;   // printf format of the finding
    const char* question;  // asked before the fix; null: nothing can be fixed
    const char* fix;       // what answering yes does
    const char* done;      // what a preen run prints after fixing
    bool preen;            // a preen run may fix it without asking
};

// Every row, in code order.
const std::vector<ProblemRow>& ProblemTable();
const ProblemRow* FindProblem(Problem code);

enum class Mode { Ask, No, Yes, Preen };

// Asks and counts. `out` receives the messages; answers come from `in`
// in Ask mode (a terminal).
class Reporter {
public:
    Reporter(Mode mode, FILE* out, FILE* in, std::string device) : mode_(mode), out_(out), in_(in), device_(std::move(device)) {}

    // Prints the finding (the row's message filled with the arguments)
    // and returns whether to fix it. A finding that preen may not fix is
    // left and counted, and the preen run gives up at the end.
    bool Report(Problem code, ...);

    // A fix that was answered yes could not be made: counted as left.
    void FixFailed(const std::string& why) { FixFailed(why, 1); }
    // The same for `count` fixes that were answered yes and made at once.
    void FixFailed(const std::string& why, uint32_t count);
    // Information (pass headings, the summary); silent in preen mode.
    void Say(const std::string& text);

    uint32_t found() const { return found_; }
    uint32_t fixed() const { return fixed_; }
    uint32_t left() const { return found_ - fixed_; }
    bool preenGaveUp() const { return preenGaveUp_; }
    bool cancelled() const { return cancelled_; }
    Mode mode() const { return mode_; }
    // A flag a signal handler sets: once it is, every question is answered
    // no, so no fix begins after an interrupt.
    void SetStopFlag(const volatile int* stop) { stop_ = stop; }
    // Called before anything is printed (a progress display erases itself).
    void SetBeforeOutput(std::function<void()> hook) { beforeOutput_ = std::move(hook); }
    bool Writes() const { return mode_ != Mode::No; }

private:
    bool Ask(const char* question);
    bool ReadAnswer(char* line, size_t size);

    Mode mode_;
    FILE* out_;
    FILE* in_;
    std::string device_;
    uint32_t found_ = 0;
    uint32_t fixed_ = 0;
    bool preenGaveUp_ = false;
    bool cancelled_ = false;
    bool yesToAll_ = false;
    std::function<void()> beforeOutput_;
    const volatile int* stop_ = nullptr;
};

// printf into a string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace fsck
