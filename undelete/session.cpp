// hpfs-undelete's steps (session.h).
#include "undelete/session.h"

#include <fnmatch.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "drive/check_findings.h"
#include "drive/drive_facts.h"
#include "drive/ruddock.h"
#include "platform/drivetable.h"

namespace undelete {
namespace {

// BindDrive gets the image path under this letter and the drive record carries the same one; the
// two must agree.
constexpr char kLetter = 'C';

// Check findings that leave the volume unreadable for the scan.
constexpr uint32_t kUnreadable = kCheckNotHPFS | kCheckSectorSize | kCheckSuperRead | kCheckSuperSignature |
                                 kCheckNoRootDirectory | kCheckBitmapListRead;

// Joins the texts of the findings set in `bits` with "; ", in table order. A bit whose row has no
// line adds nothing, so the result can be empty although bits are set.
std::string Lines(uint32_t bits) {
    std::string out;
    for (const auto& row : kHpfsCheckFindings) {
        if (!(bits & row.bit) || !row.line) continue;
        std::string line = row.line;
        while (!line.empty() && (line.back() == '\n')) line.pop_back();
        // A table line such as "  text\n" comes out as "text", so it can stand inside a one-line
        // message.
        size_t b = line.find_first_not_of(' ');
        if (!out.empty()) out += "; ";
        out += b == std::string::npos ? line : line.substr(b);
    }
    return out;
}

}  // namespace

// Covers the early returns, including an Open that refused the volume after the drive was opened.
// CloseDrive's result is dropped here, so a step that writes has to call Close to learn of a
// failed flush.
Volume::~Volume() {
    if (open_) CloseDrive(&drive_);
}

// Call it once per Volume: it clears the drive record without closing a drive that is already
// open.
std::string Volume::Open(const std::string& image, int partition, bool inMemory) {
    // The drive layer's reasons speak of drive bindings; a path that
    // cannot be opened at all is said in the words of the system.
    if (::access(image.c_str(), inMemory ? R_OK : R_OK | W_OK) != 0)
        return "cannot open " + image + ": " + std::strerror(errno);
    platform::DriveBinding binding;
    binding.letter = kLetter;
    binding.path = image;
    binding.partition = partition;
    binding.writesInMemory = inMemory;
    platform::BindDrive(binding);
    ClearDriveRecord(&drive_);
    drive_.letter = kLetter;
    // Deny others reading and writing: a volume the system has mounted
    // is refused here, before anything is read.
    drive_.openMode = kOpenModeExclusive;
    if (uint32_t rc = OpenDrive(&drive_)) {
        const char* why = ruddock::LastOpenFailure();
        if (why && *why) return why;
        return "cannot open " + image + " (error " + std::to_string(rc) + ")";
    }
    // Set before the check, so that the destructor closes the drive even when the findings below
    // refuse the volume.
    open_ = true;
    check_ = CheckHPFS(&drive_);
    if (check_ & kCheckNotHPFS) return image + " holds no HPFS volume (" + Lines(check_ & kUnreadable) + ")";
    // Only the kUnreadable findings refuse the volume. The others stay in check_ for
    // SystemAreaDamage, so a damaged volume can still be listed while UndeleteStep declines to
    // write to it.
    if (check_ & kUnreadable) return image + ": " + Lines(check_ & kUnreadable);
    drive_.isHPFS = 1;
    names_.Load(&drive_);
    return "";
}

// open_ is cleared first so the destructor does not close again. The drive is closed even when
// unlocking failed, and the unlock error is the one reported if both fail. A second call returns
// "".
std::string Volume::Close() {
    if (!open_) return "";
    open_ = false;
    uint32_t unlocked = UnlockDrive(&drive_);
    uint32_t closed = CloseDrive(&drive_);
    if (unlocked || closed) return "the data written could not be flushed to the volume (error " +
                                   std::to_string(unlocked ? unlocked : closed) + ")";
    return "";
}

std::string Volume::SystemAreaDamage() const {
    // A volume without a partition entry is an image of a volume alone.
    return Lines(check_ & ~kCheckNoPartitionEntry);
}

std::string Scan(Volume* volume, tavrel::ScanResult* result, bool judge, FILE* progress) {
    const bool bar = progress && isatty(fileno(progress)) && isatty(STDOUT_FILENO);
    // -1 lets 0% be drawn, and after the scan it tells whether a bar was drawn at all.
    int shown = -1;
    auto draw = [&](uint64_t done, uint64_t total) {
        if (!bar || total == 0) return;
        const int percent = int(done * 100 / total);
        if (percent == shown) return;
        shown = percent;
        constexpr int kWidth = 40;
        char bars[kWidth + 1];
        // At 37 percent, 37 * 40 / 100 gives 14 marks. The counts are in 512-byte sectors, so 2048
        // of them make one MiB.
        const int filled = percent * kWidth / 100;
        for (int i = 0; i < kWidth; ++i) bars[i] = i < filled ? '#' : '.';
        bars[kWidth] = 0;
        std::fprintf(progress, "\rscanning [%s] %3d%%  %" PRIu64 " of %" PRIu64 " MiB", bars, percent,
                     done / 2048, total / 2048);
        std::fflush(progress);
    };
    uint32_t rc = tavrel::ScanDeleted(volume->drive(), result, draw);
    if (bar && shown >= 0) {
        // Blanks the bar's line before anything else is printed. Its fixed part takes 66 columns,
        // which leaves 14 digits for the two MiB numbers.
        std::fprintf(progress, "\r%*s\r", 80, "");
        std::fflush(progress);
    }
    if (rc) return "the scan failed (error " + std::to_string(rc) + ")";
    // Judging needs the bitmap in the scan's result, so it comes after the scan. Select relies on
    // these verdicts for --all.
    if (judge)
        for (auto& f : result->found) f.verdict = tavrel::JudgeDeleted(volume->drive(), result->bitmap, f);
    return "";
}

// The parts are joined without a separator: directoryPath has to end in its own backslash.
std::string OldPath(const tavrel::DeletedFnode& f, NameShower& names) {
    return names.Path(f.directoryPath) + names.Name(f.name);
}

void PrintList(const tavrel::ScanResult& result, NameShower& names, FILE* out) {
    std::vector<const tavrel::DeletedFnode*> rows;
    for (const auto& f : result.found) rows.push_back(&f);
    // Sorts by the stored bytes, not by the converted names that are printed. Only pointers move;
    // result.found keeps its order.
    std::stable_sort(rows.begin(), rows.end(), [](const auto* a, const auto* b) {
        return a->directoryPath + a->name < b->directoryPath + b->name;
    });
    std::fprintf(out, "%10s %10s %-4s %-24s %s\n", "FNODE", "SIZE", "TYPE", "VERDICT", "OLD PATH");
    for (const auto* f : rows) {
        std::fprintf(out, "%10u %10u %-4s %-24s %s\n", f->sector, f->size, f->directory ? "dir" : "file",
                     tavrel::VerdictText(f->verdict), OldPath(*f, names).c_str());
    }
}

// The pointers returned lead into result.found, so the result must outlive them and its found list
// must not change meanwhile.
std::vector<const tavrel::DeletedFnode*> Select(const Command& command, const tavrel::ScanResult& result,
                                                NameShower& names, std::vector<uint32_t>* missing) {
    std::vector<const tavrel::DeletedFnode*> picked;
    for (const auto& f : result.found) {
        bool want = false;
        // --all leaves out finds with other verdicts, but --fnode and --name pick a find whatever
        // its verdict.
        if (command.all) want = f.verdict == tavrel::Verdict::Recoverable || f.verdict == tavrel::Verdict::EasLost;
        if (std::find(command.fnodes.begin(), command.fnodes.end(), f.sector) != command.fnodes.end()) want = true;
        const std::string shown = names.Name(f.name);
        // fnmatch takes a backslash in a pattern as quoting the next character, so matching the
        // backslash of a shown \xHH takes two.
        for (const auto& p : command.names)
            if (fnmatch(p.c_str(), f.name.c_str(), FNM_CASEFOLD) == 0 || fnmatch(p.c_str(), shown.c_str(), FNM_CASEFOLD) == 0)
                want = true;
        if (want) picked.push_back(&f);
    }
    for (uint32_t s : command.fnodes) {
        bool found = std::any_of(result.found.begin(), result.found.end(),
                                 [&](const tavrel::DeletedFnode& f) { return f.sector == s; });
        if (!found && missing) missing->push_back(s);
    }
    // Parents before what they hold: a directory brought back first takes
    // its files; a file whose directory was not asked for brings it back
    // itself.
    std::stable_sort(picked.begin(), picked.end(), [](const auto* a, const auto* b) {
        // Two files compare as equal, so the stable sort leaves them in the order of the scan.
        if (a->directory != b->directory) return a->directory;
        if (a->directory) return a->depth < b->depth;
        return false;
    });
    return picked;
}

// The low byte is the outcome and the two top bits add remarks, so 0x40000000 reads as undeleted
// under a changed name. Failure texts must begin with "not ": BringBack looks for that to turn
// them into "would not be ..." in a dry run.
std::string ResultWords(uint32_t result, const std::string& where) {
    std::string words;
    switch (result & 0xFF) {
        case 0: words = "undeleted as " + where; break;
        case 4: words = "not undeleted: its directory is full (its list would pass 65000 bytes)"; break;
        case 6: words = "not undeleted: its allocation is damaged"; break;
        case 7: words = "not undeleted: some of its sectors are in use again"; break;
        case 8:
            words = "not undeleted: no entry could be added to its directory (the name and name!1 to name!99 are taken)";
            break;
        case 9: words = "not undeleted: the directory could not be written"; break;
        default: words = "not undeleted (code " + std::to_string(result & 0xFF) + ")"; break;
    }
    if (result & 0x40000000) words += "; under a changed name";
    if (result & 0x80000000) words += "; its extended attributes were unusable and were dropped";
    return words;
}

}  // namespace undelete
