// hpfs-undelete after its command line: listing, undeleting, putting an
// undo file back.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "drive/drive_facts.h"
#include "drive/ruddock.h"
#include "drive/transfers.h"
#include "drive/undo.h"
#include "hpfs/runlist.h"
#include "hpfs/undelete.h"
#include "undelete/session.h"

namespace undelete {
namespace {

constexpr char kProgram[] = "hpfs-undelete";
constexpr uint32_t kRunListCapacity = 512;
constexpr size_t kPathBytes = 260;

int ApplyUndoStep(const Command& c, FILE* out, FILE* err) {
    ruddock::UndoReport report;
    uint32_t rc = ruddock::ApplyUndoFile(c.applyFile, c.image, 'C', &report);
    if (!report.refused.empty()) {
        std::fprintf(err, "%s: %s: nothing was put back\n", kProgram, report.refused.c_str());
        // An undo file that cannot be read, or a volume that cannot be opened.
        return rc == 17 || rc == 23 || rc == 2 || rc == 30 ? kExitSomeNot : kExitUnreadable;
    }
    for (const auto& f : report.failures) std::fprintf(err, "%s: %s\n", kProgram, f.c_str());
    std::fprintf(out, "put back %llu of %llu saved sectors from %llu run%s of %s\n",
                 (unsigned long long)report.restored, (unsigned long long)report.sectors,
                 (unsigned long long)report.runs, report.runs == 1 ? "" : "s", c.applyFile.c_str());
    return rc ? kExitSomeNot : kExitAllBack;
}

int ListStep(const Command& c, FILE* out, FILE* err) {
    Volume v;
    if (std::string why = v.Open(c.image, c.partition, true); !why.empty()) {
        std::fprintf(err, "%s: %s\n", kProgram, why.c_str());
        return kExitUnreadable;
    }
    tavrel::ScanResult result;
    if (std::string why = Scan(&v, &result, true, err); !why.empty()) {
        std::fprintf(err, "%s: %s\n", kProgram, why.c_str());
        return kExitUnreadable;
    }
    PrintList(result, v.names(), out);
    // An image cut short (a copy that did not finish) holds less than the
    // volume: what lay past its end is not in the list, and the user must
    // know the list is not the whole volume's.
    if (const uint64_t total = v.drive()->superblock.TotalSectors; result.sectorsScanned < total) {
        std::string where;
        if (c.partition) {
            where = "partition ";
            where += std::to_string(c.partition);
            where += " of ";
        }
        where += c.image;
        std::fprintf(err, "%s: the volume has %llu sectors, but %s holds only %llu: the rest was not searched\n",
                     kProgram, (unsigned long long)total, where.c_str(), (unsigned long long)result.sectorsScanned);
    }
    if (result.unreadableSectors)
        std::fprintf(err, "%s: %llu sectors could not be read and were not searched\n", kProgram,
                     (unsigned long long)result.unreadableSectors);
    if (result.unreadableBitmaps)
        std::fprintf(err, "%s: the free-space bitmaps of %u bands could not be read; their sectors count as in use\n",
                     kProgram, result.unreadableBitmaps);
    return kExitAllBack;
}

// Holds SIGINT, SIGTERM, SIGHUP and SIGQUIT back while it lives; one that
// came meanwhile takes its course when it ends.
class EndingSignalsHeld {
public:
    EndingSignalsHeld() {
        sigset_t ending;
        sigemptyset(&ending);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&ending, s);
        sigprocmask(SIG_BLOCK, &ending, &old_);
    }
    ~EndingSignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    EndingSignalsHeld(const EndingSignalsHeld&) = delete;
    EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

private:
    sigset_t old_;
};

// Brings back the finds one by one on the opened volume.
bool BringBack(Volume* v, const std::vector<const tavrel::DeletedFnode*>& picked, bool dryRun, FILE* out,
               FILE* err) {
    std::vector<uint8_t> bitmap;
    if (uint32_t rc = tavrel::LoadVolumeBitmap(v->drive(), &bitmap, nullptr)) {
        std::fprintf(err, "%s: the free-space bitmaps cannot be read (error %u)\n", kProgram, rc);
        return false;
    }
    std::unique_ptr<RunList, decltype(&std::free)> list(
        static_cast<RunList*>(std::calloc(1, RunListBytes(kRunListCapacity))), &std::free);
    if (!list) return false;
    bool all = true;
    const char* would = dryRun ? "would be " : "";
    for (const auto* f : picked) {
        const std::string old = OldPath(*f, v->names());
        std::fprintf(out, "%u %s: ", f->sector, old.c_str());
        // A directory brought back on the way up for a file below it is
        // in use now, and back.
        if (!tavrel::BitmapFree(bitmap, f->sector)) {
            std::fprintf(out, "%salready back (brought back with what it holds)\n", dryRun ? "would be " : "");
            continue;
        }
        uint8_t fnode[512];
        if (ruddock::ReadSectors(v->drive(), int32_t(f->sector), fnode, 1) != 0) {
            std::fprintf(out, "not undeleted: its fnode cannot be read\n");
            all = false;
            continue;
        }
        std::memset(list.get(), 0, RunListBytes(kRunListCapacity));
        list->capacity = kRunListCapacity;
        char path[kPathBytes] = {}, name[kPathBytes] = {};
        v->drive()->keepLocked = 1;
        // A file is brought back by several writes (its fnode, the bitmaps,
        // its directory): an ending signal waits until they are all done
        // and its line is out, so a Ctrl-C never leaves half a file back.
        EndingSignalsHeld held;
        uint32_t r = Unerase(v->drive(), fnode, list.get(), f->sector, bitmap.data(), path, name);
        std::string where = v->names().Path(std::string(path) + name);
        std::string words = ResultWords(r, where);
        // A write the undo file refused (it could not save the old contents
        // first) is not the directory's fault: say what failed.
        if ((r & 0xFF) == 9 && ruddock::UndoRecording(v->drive())) {
            if (const char* why = ruddock::LastUndoFailure(); why && *why) {
                words = "not undeleted: ";
                words += why;
            }
        }
        if ((r & 0xFF) != 0) all = false;
        // A dry run: "would be undeleted as ...", "would not be undeleted: ...".
        if (dryRun && (r & 0xFF) != 0 && words.rfind("not ", 0) == 0) words = "would " + words.substr(0, 4) + "be " + words.substr(4);
        std::fprintf(out, "%s%s\n", (r & 0xFF) == 0 ? would : "", words.c_str());
        std::fflush(out);
    }
    return all;
}

int UndeleteStep(const Command& c, FILE* out, FILE* err) {
    tavrel::ScanResult result;
    std::vector<uint32_t> missing;
    std::vector<const tavrel::DeletedFnode*> picked;
    {
        Volume scan;
        if (std::string why = scan.Open(c.image, c.partition, true); !why.empty()) {
            std::fprintf(err, "%s: %s\n", kProgram, why.c_str());
            return kExitUnreadable;
        }
        if (std::string why = Scan(&scan, &result, true, err); !why.empty()) {
            std::fprintf(err, "%s: %s\n", kProgram, why.c_str());
            return kExitUnreadable;
        }
        picked = Select(c, result, scan.names(), &missing);
    }
    // The bitmap is loaded afresh for the writing opening; this copy's
    // memory is given back (a 64 GiB volume's bitmap is 16 MiB).
    std::vector<uint8_t>().swap(result.bitmap);
    for (uint32_t s : missing)
        std::fprintf(out, "%u: not undeleted: no deleted file or directory was found there\n", s);
    if (picked.empty()) {
        if (missing.empty()) std::fprintf(err, "%s: no deleted file or directory matches\n", kProgram);
        return kExitSomeNot;
    }

    Volume v;
    if (std::string why = v.Open(c.image, c.partition, c.dryRun); !why.empty()) {
        std::fprintf(err, "%s: %s\n", kProgram, why.c_str());
        return kExitUnreadable;
    }
    if (std::string damage = v.SystemAreaDamage(); !damage.empty()) {
        std::fprintf(err, "%s: %s: nothing %s written: the volume check reports damage of its system area (%s)\n",
                     kProgram, c.image.c_str(), c.dryRun ? "would be" : "was", damage.c_str());
        return kExitSomeNot;
    }
    if (uint32_t rc = LockDrive(v.drive())) {
        const char* why = ruddock::LastLockFailure();
        std::fprintf(err, "%s: %s: %s\n", kProgram, c.image.c_str(),
                     why && *why ? why : ("cannot be locked (error " + std::to_string(rc) + ")").c_str());
        return kExitUnreadable;
    }
    if (!c.undoFile.empty()) {
        if (uint32_t rc = ruddock::StartUndo(v.drive(), c.undoFile)) {
            std::fprintf(err, "%s: %s (error %u): nothing was written\n", kProgram, ruddock::LastUndoFailure(), rc);
            return kExitSomeNot;
        }
    }
    bool all = BringBack(&v, picked, c.dryRun, out, err) && missing.empty();
    if (!c.undoFile.empty() && ruddock::StopUndo(v.drive()))
        std::fprintf(err, "%s: the end of the undo file %s could not be written; what it saved stays usable\n",
                     kProgram, c.undoFile.c_str());
    if (std::string why = v.Close(); !why.empty()) {
        std::fprintf(err, "%s: %s: %s\n", kProgram, c.image.c_str(), why.c_str());
        return kExitSomeNot;
    }
    if (c.dryRun) std::fprintf(out, "dry run: nothing was written to %s\n", c.image.c_str());
    return all ? kExitAllBack : kExitSomeNot;
}

}  // namespace

int Run(const Command& c, FILE* out, FILE* err) {
    switch (c.action) {
        case Command::Action::ApplyUndo: return ApplyUndoStep(c, out, err);
        case Command::Action::List: return ListStep(c, out, err);
        case Command::Action::Undelete: return UndeleteStep(c, out, err);
        case Command::Action::Help:
        case Command::Action::Version: break;
    }
    return kExitUsage;
}

}  // namespace undelete
