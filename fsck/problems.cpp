// The problem table and the one function that asks.
#include "fsck/problems.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include <poll.h>
#include <unistd.h>

namespace fsck {
namespace {

constexpr char kRebuild[] = "Rebuild the directory";
constexpr char kRebuildFix[] =
    "writes the directory as a new balanced B-tree of the entries that could be read (RemoveFile, AddFile, "
    "RewriteDirectory); the files below a lost dnode are found again as lost fnodes and reconnected";
constexpr char kRemove[] = "Remove the entry";
constexpr char kRemoveFix[] =
    "removes the entry from its directory (RemoveFile, RewriteDirectory); the sectors only it used are freed by "
    "the check that follows";
constexpr char kFixed[] = "FIXED";

#define ROW(code, message, question, fix, done, preen) ProblemRow{code, #code, message, question, fix, done, preen}

const std::vector<ProblemRow> kTable = {
    ROW(kProblemSystemArea, "System area: %s", nullptr,
        "nothing: the boot area and the system structures are left to the boot record repair and the bootblock "
        "restore",
        nullptr, false),
    ROW(kProblemOutsideVolume, "%s points to sector %u, outside the volume", nullptr,
        "nothing: what it points to is not read", nullptr, false),
    ROW(kProblemClaimedTwice, "Sectors %u-%u of %s are used by another structure too", nullptr,
        "nothing: both structures are left as they are", nullptr, false),
    ROW(kProblemBootRecord, "Boot record: %s", "Repair the boot record",
        "rewrites the boot record's parameter block, serial number, signature and file-system fields from the "
        "device (FixOBR, WriteOBR), as the boot record repair does",
        kFixed, false),
    ROW(kProblemSuperblock, "Superblock: %s", "Set it",
        "writes the superblock with the field set from the others: version 2, the functional version its size "
        "calls for, the directory band's length from its first and last sector",
        kFixed, false),
    ROW(kProblemSpareblock, "Spareblock: %s", "Set the count",
        "writes the spareblock with the count set from what the volume holds: the code pages of a sound code page "
        "directory; as many spare dnodes as its slots name, and no more of them free",
        kFixed, false),
    ROW(kProblemSpareDnodes, "Spareblock: %u free spare dnodes of %u", "Set the free count",
        "writes the spareblock with as many spare dnodes free as it has", kFixed, false),
    ROW(kProblemRootFnodeLost, "The root fnode %u is lost (%s)", "Rebuild it",
        "writes a new root fnode (MakeRootFnode) at the superblock's place for it, leading to the one top dnode "
        "that names it as its parent when there is one, else to a new, empty top dnode (FindDirFree, "
        "MakeRootDir); the directories and files the root held are then found again as lost fnodes and "
        "reconnected",
        kFixed, false),
    ROW(kProblemDnodeDamaged, "Dnode %u of directory %s is damaged (%s)", kRebuild, kRebuildFix, kFixed, false),
    ROW(kProblemDnodeLoop, "Dnode %u of directory %s is reached twice", kRebuild, kRebuildFix, kFixed, false),
    ROW(kProblemEntryDamaged, "Dnode %u of directory %s holds a damaged entry at offset %u", kRebuild, kRebuildFix,
        kFixed, false),
    ROW(kProblemEntryOrder, "Directory %s: entry \"%s\" is out of order", kRebuild, kRebuildFix, kFixed, false),
    ROW(kProblemDownPointer, "Dnode %u of directory %s: %s", kRebuild, kRebuildFix, kFixed, false),
    ROW(kProblemTreeTooDeep, "Directory %s is deeper than %u levels", kRebuild, kRebuildFix, kFixed, false),
    ROW(kProblemDnodeFirstFree, "Dnode %u of directory %s gives %u used bytes, its entries fill %u", kRebuild,
        kRebuildFix, kFixed, false),
    ROW(kProblemDirectoryLoop, "Directory %s is reached twice (fnode %u)", kRemove,
        "removes this second entry of the directory (RemoveFile, RewriteDirectory); the first stays", kFixed, false),
    ROW(kProblemTopDnodeLost, "Directory %s: its top dnode %u is lost (%s)", kRebuild,
        "gives the directory a new, empty top dnode (RewriteDirectory); the files it held are found again as lost "
        "fnodes and reconnected",
        kFixed, false),
    ROW(kProblemDotDot, "Directory %s: its \"..\" entry names fnode %u, neither its own %u nor its parent's",
        kRebuild, kRebuildFix, kFixed, false),
    ROW(kProblemFnodeDamaged, "Entry \"%s\" of directory %s: its fnode %u is damaged (%s)", kRemove, kRemoveFix,
        kFixed, false),
    ROW(kProblemFnodeParent, "Fnode %u of %s names parent %u, not %u", "Set the parent",
        "writes the directory's fnode into the fnode's Parent", kFixed, false),
    ROW(kProblemFnodeName, "Fnode %u of %s holds another name (\"%s\")", "Set the name",
        "writes the entry's name (its length and first 15 bytes) into the fnode", kFixed, false),
    ROW(kProblemDirFlag, "%s: its entry and its fnode %u disagree on whether it is a directory",
        "Set the entry's flag", "gives the entry the directory attribute its fnode has (RewriteDirectory)", kFixed,
        false),
    ROW(kProblemSizeMismatch, "Size of %s: %u bytes in its entry, %u in its fnode %u", "Set the entry's size",
        "gives the entry the fnode's size (RewriteDirectory)", kFixed, false),
    ROW(kProblemSizeAllocation, "Size of %s is %u bytes, its allocation holds %u sectors", "Cut the size",
        "cuts the fnode's size to the bytes its allocation holds; the entry's size follows", kFixed, false),
    ROW(kProblemAllocDamaged, "Allocation of %s is damaged (%s)", nullptr,
        "nothing: the file is kept as it is; the sectors after the damage are not counted as its", nullptr, false),
    ROW(kProblemEaDamaged, "Extended attributes of %s are damaged (%s)", "Clear the extended attributes",
        "writes the fnode without its attribute lists (the sectors they used are freed by the check that follows)",
        kFixed, false),
    ROW(kProblemRootFnode, "Root fnode %u names parent %u, not itself", "Set the parent",
        "writes the root fnode's own sector into its Parent", kFixed, false),
    ROW(kProblemEntryOutside, "Entry \"%s\" of directory %s points to fnode %u, outside the volume", kRemove,
        kRemoveFix, kFixed, false),
    ROW(kProblemAllocHeader, "Allocation header of %s does not add up (%u used, %u free, first free %u)",
        "Set the counts", "writes the free count and the first free offset that the used count gives", kFixed,
        false),
    ROW(kProblemRunShared, "Sectors %u-%u of %s are used by another file or structure too", "Clone them",
        "copies the run to free sectors (FindFree, MarkUsed) and points the file at the copy, so each keeps its "
        "own data; the one met first keeps the run",
        kFixed, false),
    ROW(kProblemSecondName, "Entry \"%s\" of directory %s names fnode %u, which its parent %s names too",
        kRemove,
        "removes this entry (RemoveFile, RewriteDirectory); the entry in the directory the fnode names as its "
        "parent stays, so the file or directory keeps one name, where a move that was cut short left it",
        kFixed, false),
    ROW(kProblemCodePage, "Code page information: %s", "Repair the code page information",
        "once the free-space bitmaps are sound: mends the directory and data sector, keeping the sound code pages "
        "and giving back the built-in 437 and 850 (FixAccess); where that does not hold, the directory goes on past "
        "itself or a data sector lies outside the volume or on another structure, writes the formatter's "
        "directory and a new data sector (MakeAccess); a directory sector outside the volume, in its boot area, "
        "unreadable or on another structure is first moved to a free sector. The spareblock's place and count "
        "follow",
        kFixed, false),
    ROW(kProblemUsedMarkedFree, "Sectors %u-%u are in use but free in the free-space bitmap", "Mark them used",
        "marks the sectors used in the free-space bitmaps (MarkUsed)", "MARKED USED", true),
    ROW(kProblemLostSpace, "Sectors %u-%u are used in the free-space bitmap but by nothing", "Mark them free",
        "marks the sectors free in the free-space bitmaps (MarkFree)", "MARKED FREE", true),
    ROW(kProblemDirBandUsedFree, "Dnode blocks %u-%u are in use but free in the directory band bitmap",
        "Mark them used", "marks the blocks used in the directory band bitmap (MarkDirBitmap)", "MARKED USED", true),
    ROW(kProblemDirBandLost, "Dnode blocks %u-%u are used in the directory band bitmap but by nothing",
        "Mark them free", "marks the blocks free in the directory band bitmap (MarkDirBitmap)", "MARKED FREE", true),
    ROW(kProblemLostFnode, "Sector %u holds an fnode (\"%s\") that no directory names", "Reconnect it",
        "adds an entry for it (its stored name: the whole name, or for a longer one the whole name that one entry "
        "of the directory gave before it was lost, else the first 15 bytes; "
        "FILE.<sector> when that is no valid name; a number added when the name is taken) to the directory its Parent names when the walk reached that, else to the root (AddFile, "
        "RewriteDirectory); unfixed, it and the sectors it names are kept as used",
        kFixed, false),
    ROW(kProblemLostSpaceKept, "Sectors %u-%u are used in the free-space bitmap but by nothing found", nullptr,
        "nothing: a structure the walk could not follow may still use them, so they are not freed", nullptr,
        false),
    ROW(kProblemDirty, "Volume was not cleanly unmounted (dirty flag set)", "Clear the dirty flag",
        "clears the dirty bit of the spareblock's status word, only when nothing else was left unfixed",
        "DIRTY FLAG CLEARED", true),
    ROW(kProblemSuperblockLost, "The superblock is destroyed (%s); the volume's structures give %s",
        "Rebuild it",
        "writes a new superblock (as the formatter builds one for a volume of this size) whose every place is "
        "where the structure was found: the one root fnode whose top dnode and entries name it, the bitmap list "
        "whose bitmaps mark themselves used, the bad sector list, the directory band and its bitmap that the "
        "directory trees' dnodes agree with, the user id table; nothing is written unless all were found",
        kFixed, false),
    ROW(kProblemSpareblockLost, "The spareblock is destroyed (%s); the volume's structures give %s",
        "Rebuild it",
        "writes a new spareblock (as the formatter builds one) naming the hot-fix list and the replacement "
        "sectors found, the code page directory where the formatter puts it, by its signature and its data sectors', with as many code pages as it lists, and "
        "the spare dnodes found behind the directory band; status clean; nothing is written unless all were "
        "found",
        kFixed, false),
    ROW(kProblemSuperblockField, "Superblock: %s", "Set it",
        "writes the superblock with that field set to the place where the structure was found (the same "
        "evidence as for a rebuild); a field whose own structure checks out is never changed",
        kFixed, false),
    ROW(kProblemSpareblockField, "Spareblock: %s", "Set it",
        "writes the spareblock with that field set to the place where the structure was found (the same "
        "evidence as for a rebuild); a field whose own structure checks out is never changed",
        kFixed, false),
    ROW(kProblemNotRebuilt, "The %s is destroyed and cannot be rebuilt: %s", nullptr,
        "nothing: without every structure it names, a new block could misplace them and later fixes would then "
        "damage the volume; restore a bootblock save or rebuild by hand",
        nullptr, false),
    ROW(kProblemTopDnodeFound, "Directory %s: its fnode %u names dnode %u, not its top dnode; dnode %u is",
        "Point the fnode at it",
        "writes the directory's fnode with its first run naming the one top dnode on the volume that names the "
        "fnode as its parent and begins with the directory's special entry (the whole volume is read once to find "
        "it); the directory keeps every entry with its full name",
        kFixed, false),
    ROW(kProblemEntryNameLength,
        "Entry \"%s\" of directory %s: its name of %u bytes runs on into bytes no name holds; its fnode %u gives %u",
        kRebuild,
        "writes the directory as a new balanced B-tree of the entries that could be read (RemoveFile, AddFile, "
        "RewriteDirectory), this one with its name cut to the length its fnode gives",
        kFixed, false),
    ROW(kProblemHotFixUnused, "Hot-fix slot %u replaces sector %u, but the spareblock counts %u in use (%s)",
        "Set it right",
        "clears the slot in the hot-fix list when its replacement sector still holds the formatter's fill (it was "
        "never used); else counts the slots up to it as in use in the spareblock, so that every reader takes the "
        "sector's data from the replacement",
        kFixed, false),
    ROW(kProblemBitmapMisplaced, "The free-space bitmap of band %u at sector %u lies where no bitmap can be",
        "Write it elsewhere",
        "(on another structure or the bitmap list, outside the volume or off a four-sector boundary): leaves the "
        "sectors to the structure there and writes a new bitmap for the band in free sectors of the band "
        "(every sector the check finds in use marked used, lost fnodes looked for in every other sector first), "
        "then the bitmap list naming it; nothing else is changed in that round, and the check begins again",
        kFixed, false),
    ROW(kProblemSpareMisplaced, "The %s of slot %u at sector %u lies on another structure or where none can be",
        "Move it",
        "once the free-space bitmaps are sound: takes a free sector (a spare dnode: four on a four-sector "
        "boundary) claimed by nothing, marks it used, writes to it what the replacement held when its slot is in "
        "use (else the formatter's fill), and names it in the hot-fix list or the spareblock; the old sectors stay "
        "with the structure there",
        kFixed, false),
    ROW(kProblemUserIdsMisplaced, "The user id table at sector %u lies on another structure", "Move it",
        "once the free-space bitmaps are sound: copies its eight sectors to free ones claimed by nothing, marks "
        "them used and names them in the superblock; the old sectors stay with the structure there",
        kFixed, false),
};

#undef ROW

}  // namespace

const std::vector<ProblemRow>& ProblemTable() { return kTable; }

const ProblemRow* FindProblem(Problem code) {
    for (const ProblemRow& row : kTable)
        if (row.code == code) return &row;
    return nullptr;
}

std::string Format(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

bool Reporter::Report(Problem code, ...) {
    const ProblemRow* row = FindProblem(code);
    if (!row) return false;
    if (stop_ && *stop_) cancelled_ = true;
    char text[1024];
    va_list args;
    va_start(args, code);
    std::vsnprintf(text, sizeof text, row->message, args);
    va_end(args);
    ++found_;
    if (beforeOutput_) beforeOutput_();
    if (mode_ == Mode::Preen) {
        if (row->question && row->preen && !cancelled_) {
            std::fprintf(out_, "%s: %s.  %s.\n", device_.c_str(), text, row->done);
            ++fixed_;
            return true;
        }
        std::fprintf(out_, "%s: %s.\n", device_.c_str(), text);
        preenGaveUp_ = true;
        return false;
    }
    if (!row->question) {
        std::fprintf(out_, "%s.\n\n", text);
        return false;
    }
    std::fprintf(out_, "%s.  ", text);
    bool yes = Ask(row->question);
    if (yes) ++fixed_;
    return yes;
}

// One answer from the terminal. A signal does not end a blocking read (the
// handlers restart system calls, so that output to a full pipe is not cut
// short), so the terminal is polled and the stop flag looked at between
// polls: an interrupt at a question ends the questions at once. False at
// the end of input or on an interrupt.
bool Reporter::ReadAnswer(char* line, size_t size) {
    const int fd = fileno(in_);
    if (fd < 0) return std::fgets(line, int(size), in_) != nullptr;
    for (;;) {
        if (stop_ && *stop_) return false;
        pollfd p{fd, POLLIN, 0};
        int ready = poll(&p, 1, 100);
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) continue;
        ssize_t n = read(fd, line, size - 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        line[n] = '\0';
        return true;
    }
}

bool Reporter::Ask(const char* question) {
    // An interrupt that came while the finding was printed.
    if (stop_ && *stop_) cancelled_ = true;
    if (mode_ == Mode::No || cancelled_) {
        std::fprintf(out_, "%s? no\n\n", question);
        return false;
    }
    if (mode_ == Mode::Yes || yesToAll_) {
        std::fprintf(out_, "%s? yes\n\n", question);
        return true;
    }
    for (;;) {
        std::fprintf(out_, "%s<y>? ", question);
        std::fflush(out_);
        char line[64];
        if (!in_ || !ReadAnswer(line, sizeof line)) {
            // The terminal went away or the run was interrupted: nothing
            // more is changed.
            std::fprintf(out_, stop_ && *stop_ ? "interrupted!\n\n" : "cancelled!\n\n");
            cancelled_ = true;
            return false;
        }
        char c = line[0];
        if (c == '\n' || c == 'y' || c == 'Y') {
            std::fprintf(out_, "\n");
            return true;
        }
        if (c == 'n' || c == 'N') {
            std::fprintf(out_, "\n");
            return false;
        }
        if (c == 'a' || c == 'A') {
            yesToAll_ = true;
            std::fprintf(out_, "\n");
            return true;
        }
    }
}

void Reporter::FixFailed(const std::string& why, uint32_t count) {
    fixed_ -= count < fixed_ ? count : fixed_;
    if (beforeOutput_) beforeOutput_();
    std::fprintf(out_, "%s\n", why.c_str());
}

void Reporter::Say(const std::string& text) {
    if (beforeOutput_ && mode_ != Mode::Preen) beforeOutput_();
    if (mode_ != Mode::Preen) std::fprintf(out_, "%s", text.c_str());
}

}  // namespace fsck
