// Path lookup and name functions: FindFile, GetFileData, GetStartDir,
// GetFnodeName, IsItLongname, ChopString.
#include "hpfs/lookup.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "drive/ruddock.h"
#include "drive/trace.h"
#include "hpfs/directory.h"
#include "hpfs/names.h"
#include "hpfs/readblock.h"
#include "ondisk/layout.h"
#include "platform/doscalls.h"
#include "platform/pause.h"

namespace {

using tavrel::ReadSectors;

// How a search of one directory ended. FindFile treats all but Found alike and tries again, while
// GetStartDir turns each into a code of its own.
enum class Search { Found, NotFound, DnodeRead, DnodeSignature, Decode };

// The entry that opens a directory, known by its flag or by a name of two 0x01 bytes. It does not
// take part in the name order.
bool IsSpecial(const hpfs::DirEntry& e) {
    return (e.Flags & hpfs::kEntryFirst) ||
           (e.NameLength == 2 && uint8_t(e.Name[0]) == 1 && uint8_t(e.Name[1]) == 1);
}
// The closing entry of a dnode, known by its flag or by a name of a single 0xFF byte.
bool IsEnd(const hpfs::DirEntry& e) {
    return (e.Flags & hpfs::kEntryEnd) || (e.NameLength == 1 && uint8_t(e.Name[0]) == 0xFF);
}

// Searches the B-tree from dnode `top` for `name` the usual way: step over
// smaller names, go down before the first greater one. A descent through
// more than kDirMaxDepth down pointers counts as an entry that cannot be
// decoded: no sound tree is that deep, and a looping one would never end.
Search SearchTree(DriveRecord* drive, uint32_t top, const std::string& name, EntryRecord* found, bool pauses) {
    const auto* want = reinterpret_cast<const uint8_t*>(name.data());
    const tavrel::CaseMap& map = tavrel::VolumeCaseMap(drive);
    uint32_t dnodeSector = top;
    // The bound is inclusive: the top dnode is read at depth 0, then one more for each permitted
    // descent.
    for (uint32_t depth = 0; depth <= kDirMaxDepth; ++depth) {
        if (pauses) platform::Pause(kReadPause);
        hpfs::Dnode dnode;
        if (ReadSectors(drive, dnodeSector, hpfs::kBlockSectors, &dnode)) return Search::DnodeRead;
        if (dnode.Signature != hpfs::kDnodeSig) return Search::DnodeSignature;
        uint32_t offset = hpfs::kDnodeHeader;
        uint32_t next = 0;
        for (;;) {
            // The loop has no end test of its own. It relies on this check to stop when a dnode
            // lacks a closing entry.
            if (!hpfs::DirEntryValidAt(dnode, offset)) return Search::Decode;
            const auto* raw = reinterpret_cast<const uint8_t*>(&dnode) + offset;
            EntryRecord rec;
            if (DecodeDirEntry(drive, &rec, raw)) return Search::Decode;
            const hpfs::DirEntry& e = rec.entry;
            // Advances before the tests, so that each `continue` lands on the next entry.
            offset += e.Length;
            if (IsSpecial(e) && !IsEnd(e)) continue;
            // The closing entry counts as greater than any name, so names beyond the last real one
            // go down through its pointer.
            int cmp = IsEnd(e) ? 1 : tavrel::CompareNames(map, reinterpret_cast<const uint8_t*>(e.Name), e.NameLength,
                                                          want, uint32_t(name.size()));
            if (cmp < 0) continue;
            if (cmp == 0) {
                *found = rec;
                return Search::Found;
            }
            // Looking for CAT among BETA and DELTA, BETA is passed and DELTA is greater. CAT can
            // then only be below DELTA, and without a down pointer it does not exist.
            if (!rec.down) return Search::NotFound;
            next = rec.down;
            break;
        }
        dnodeSector = next;
    }
    return Search::Decode;
}

// Empty parts are kept: `DIR\\FILE` gives three names, the middle one empty, and an empty path
// gives one empty name. Both callers refuse an empty name.
std::vector<std::string> SplitNames(const std::string& path) {
    std::vector<std::string> names;
    size_t start = 0;
    for (;;) {
        size_t cut = path.find('\\', start);
        names.push_back(path.substr(start, cut == std::string::npos ? std::string::npos : cut - start));
        if (cut == std::string::npos) break;
        start = cut + 1;
    }
    return names;
}

// Cuts to 259 characters and always terminates; `to` must have room for kPathBytes.
void CopyString(char* to, const std::string& from) {
    size_t n = from.size() < kPathBytes - 1 ? from.size() : kPathBytes - 1;
    std::memcpy(to, from.data(), n);
    to[n] = 0;
}

}  // namespace

extern "C" uint32_t GetFileData(DriveRecord* drive, FileRecord* record, const char* dir, const EntryRecord* entry,
                                uint32_t userValue) {
    if (!drive || !record || !dir || !entry) return ERROR_INVALID_PARAMETER;
    // The whole record is cleared before `entry` is read, so `entry` must not point into the
    // record. After a failure the record may be partly filled.
    std::memset(record, 0, sizeof *record);
    const hpfs::DirEntry& e = entry->entry;
    std::string dirPath(dir);
    // Built from NameLength, so the entry's name needs no terminating zero.
    std::string name(e.Name, e.NameLength);
    // Drops the drive and colon: `C:\DIR\` with `A.TXT` gives `\DIR\A.TXT`.
    std::string path = (dirPath.size() > 2 ? dirPath.substr(2) : std::string()) + name;
    if (dirPath.size() >= kPathBytes || path.size() >= kPathBytes) return ERROR_INVALID_PARAMETER;

    platform::Pause(kReadPause);
    uint32_t sector = e.Fnode;
    uint32_t rc = ReadSectors(drive, sector, 1, record->fnode);
    if (rc) return rc;
    const auto& f = *reinterpret_cast<const hpfs::Fnode*>(record->fnode);
    if (f.Signature != hpfs::kFnodeSig) return ERROR_SECTOR_NOT_FOUND;

    record->fnodeSector = sector;
    // A difference is only noted; the size reported is the entry's.
    record->sizeMismatch = e.FileSize != f.FileSize ? 1 : 0;
    record->size = e.FileSize;
    CopyString(record->dir, dirPath);
    CopyString(record->path, path);
    CopyString(record->name, name);
    record->runs = (f.Alloc.Flags & hpfs::kAllocInternal) ? 9u : uint32_t(f.Alloc.UsedEntries);
    uint32_t first = f.Runs.Leaves[0].PhysicalSector;
    record->notAfterFnode = first != sector + 1 ? 1 : 0;
    record->userValue = userValue;
    // A band is 16384 sectors here, so sector 40000 lies in band 2.
    record->firstBand = int32_t(first >> 14);
    // The extra 4 bytes are the down pointer ahead of the entry. The cap keeps the copy inside the
    // record, and what lies past it remains 0 from the clearing above.
    uint32_t length = uint32_t(e.Length) + 4;
    if (length > sizeof record->entry) length = sizeof record->entry;
    std::memcpy(&record->entry, entry, length);
    return 0;
}

extern "C" uint32_t FindFile(DriveRecord* drive, FileRecord* record, const char* dir, const char* name,
                             uint32_t userValue) {
    if (!drive || !record || !dir || !name) return ERROR_INVALID_PARAMETER;
    const std::string full = std::string(dir) + name;
    if (full.size() >= kPathBytes) return ERROR_INVALID_PARAMETER;
    // Skips the drive, colon and first backslash, so the first name is looked up in the root.
    const std::vector<std::string> names = SplitNames(full.size() > 3 ? full.substr(3) : std::string());
    TraceLine(drive, kDebugEntry, "findfile %s\n", full.c_str());

    // Attempts are counted up to 21. A name found whose fnode cannot be
    // read leaves one last attempt only.
    uint32_t counter = 0;
    for (;;) {
        // The pause precedes the counter test, so it also runs once after the last attempt: a full
        // failure takes 22 pauses, about 11 seconds.
        platform::Pause(kFindFileAttemptPause);
        if (counter >= kFindFileAttempts) break;
        // Every attempt starts again at the root, because the directories may have changed in the
        // meantime.
        uint32_t dnode = drive->rootDnode;
        bool dataFailed = false;
        for (size_t i = 0; i < names.size(); ++i) {
            EntryRecord rec;
            // Any failure, even a plain absence, ends only this attempt; on a volume in use it may
            // be temporary.
            if (names[i].empty() || SearchTree(drive, dnode, names[i], &rec, true) != Search::Found) break;
            if (i + 1 == names.size()) {
                if (GetFileData(drive, record, dir, &rec, userValue) == 0) return 0;
                dataFailed = true;
                break;
            }
            platform::Pause(kReadPause);
            hpfs::Fnode f;
            if (ReadSectors(drive, rec.entry.Fnode, 1, &f) || f.Signature != hpfs::kFnodeSig) break;
            // A directory's fnode names its top dnode in its first run, where the next name is
            // searched.
            dnode = f.Runs.Leaves[0].PhysicalSector;
        }
        // A failure at counter 3 jumps to 20, which allows one more attempt; a failure at 20 goes
        // to 21 and ends the loop.
        if (dataFailed && counter < kFindFileAttempts - 1) counter = kFindFileAttempts - 1;
        else ++counter;
    }
    // Given up. The file is left as it is: a damaged dnode or a read error
    // must not cost the user a file.
    std::memset(record, 0, sizeof *record);
    // The record was cleared because GetFileData may have half filled it; the names go back in so
    // the caller can still report the file.
    CopyString(record->dir, dir);
    CopyString(record->name, name);
    CopyString(record->path, full.size() > 2 ? full.substr(2) : std::string());
    TraceLine(drive, kDebugFailures, "findfile gave up on %s\n", full.c_str());
    return kFindFileNotFound;
}

extern "C" int GetStartDir(DriveRecord* drive, const char* pathIn, uint32_t* topDnode, uint32_t* band) {
    if (!drive || !pathIn || !topDnode || !band) return kStartNotFound;
    std::string path(pathIn);
    // Turns `\` into an empty path, which is how the root is recognised below.
    if (!path.empty() && path.back() == '\\') path.pop_back();
    *topDnode = drive->rootDnode;
    *band = 0;

    hpfs::Dnode dnode;
    if (path.empty()) {
        // The root alone: its top dnode is the drive record's root dnode.
        uint32_t rc = ReadSectors(drive, drive->rootDnode, hpfs::kBlockSectors, &dnode);
        if (rc) return kStartTopRead;
        if (dnode.Signature != hpfs::kDnodeSig) return kStartTopSignature;
        *band = drive->rootFnode >> 14;
        return 0;
    }
    if (path[0] != '\\') return kStartNotFound;
    const std::vector<std::string> names = SplitNames(path.substr(1));
    uint32_t current = drive->rootDnode;
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i].empty()) return kStartNotFound;
        EntryRecord rec;
        // Searches without pauses and only once, so a read error is reported at once.
        switch (SearchTree(drive, current, names[i], &rec, false)) {
            case Search::Found: break;
            case Search::NotFound: return kStartNotFound;
            case Search::DnodeRead: return kStartDnodeRead;
            case Search::DnodeSignature: return kStartDnodeSignature;
            case Search::Decode: return kStartDecode;
        }
        hpfs::Fnode f;
        // Decides between two sets of codes, so the caller can tell a bad fnode on the way from
        // one at the requested directory.
        bool last = i + 1 == names.size();
        if (ReadSectors(drive, rec.entry.Fnode, 1, &f)) return last ? kStartFnodeRead : kStartPathFnodeRead;
        if (f.Signature != hpfs::kFnodeSig) return last ? kStartFnodeSignature : kStartPathFnodeSignature;
        if (!last) {
            current = f.Runs.Leaves[0].PhysicalSector;
            continue;
        }
        if (f.DirFlag == 0) return kStartNotDirectory;
        *topDnode = f.Runs.Leaves[0].PhysicalSector;
        // The top dnode is read only to prove it usable. The results have already been touched by
        // then, so they count only when 0 is returned.
        if (ReadSectors(drive, *topDnode, hpfs::kBlockSectors, &dnode)) return kStartTopRead;
        if (dnode.Signature != hpfs::kDnodeSig) return kStartTopSignature;
        *band = rec.entry.Fnode >> 14;
        return 0;
    }
    return kStartNotFound;
}

extern "C" uint32_t GetFnodeName(const void* fnodeBuffer, char* out) {
    if (!fnodeBuffer || !out) return 0;
    const auto* raw = static_cast<const uint8_t*>(fnodeBuffer);
    const auto& f = *static_cast<const hpfs::Fnode*>(fnodeBuffer);
    // Clearing all 16 bytes supplies the terminating zero for the shorter copies below.
    std::memset(out, 0, 16);
    uint32_t length;
    if (f.NameLength < 16) {
        length = f.NameLength;
        std::memcpy(out, f.Name, length);
    } else {
        // A length of 16 or more cannot describe the 15 stored bytes alone. If a zero occurs
        // within the 16 bytes from the length byte on, they are read as a terminated string whose
        // first character is the length byte; otherwise the 15 name bytes are used.
        const uint8_t* from = raw + offsetof(hpfs::Fnode, NameLength);
        if (std::memchr(from, 0, 16)) {
            std::memcpy(out, from, 16);
        } else {
            std::memcpy(out, f.Name, 15);
        }
        length = uint32_t(strnlen(out, 16));
        if (length > 15) length = 15;
        // Bytes behind the first zero were copied too, so the last one has to be cleared.
        out[15] = 0;
    }
    // A zero inside the stored length would cut the name short unseen.
    if (IsValidName(out) && strnlen(out, 16) == length) return 0;
    // Only the examined length is rewritten, which also turns an embedded zero into a visible
    // character.
    for (uint32_t i = 0; i < length; ++i)
        if (out[i] == 0 || !IsValidNameChar(uint8_t(out[i]))) out[i] = '_';
    return length;
}

extern "C" uint32_t IsItLongname(const char* name) {
    if (!name) return 0;
    size_t len = strnlen(name, kPathBytes);
    // Twelve is 8 + dot + 3. Past this test the name is known to end within 12 characters, so the
    // strchr calls below stay inside it.
    if (len > 12) return 1;
    const char* dot = std::strchr(name, '.');
    if (dot && dot != name) {
        size_t at = size_t(dot - name);
        // `at` is the number of characters before the dot, so 8 still passes.
        if (at >= 9) return 1;
        if (std::strchr(dot + 1, '.')) return 1;
        // The dot is counted: `README.TXT` gives 10 - 6 = 4 and passes, `A.HTML` gives 6 - 1 = 5
        // and is long.
        if (len - at > 4) return 1;
        return 0;
    }
    // Reached with no dot or a leading one. `.PROFILE` has 8 characters and passes, `.A.B` has a
    // second dot and is long.
    if (dot && std::strchr(dot + 1, '.')) return 1;
    return len > 8 ? 1 : 0;
}

extern "C" void ChopString(char* buffer, uint32_t maximum) {
    if (!buffer) return;
    if (maximum > kPathBytes) maximum = kPathBytes;
    std::string s(buffer, strnlen(buffer, kPathBytes));
    auto store = [&] {
        // The limit may be 260, but the buffer also needs its terminating zero, so 259 characters
        // are the most that is written.
        if (s.size() > kPathBytes - 1) s.resize(kPathBytes - 1);
        std::memcpy(buffer, s.c_str(), s.size() + 1);
    };
    if (s.size() <= maximum) {
        store();
        return;
    }
    // The search starts at 1 because a leading backslash alone means there is no directory to
    // drop; the text is simply cut.
    if (s.find('\\', 1) == std::string::npos) {
        s.resize(maximum);
        store();
        return;
    }
    // Keeps three characters free for the `..\` inserted at the end.
    size_t reserved = maximum >= 3 ? maximum - 3 : 0;
    size_t removedAt = std::string::npos;
    // Removes the directory nearest the last name until the rest fits. `\ONE\TWO\FILE.TXT` with
    // maximum 14 must come down to 11: first `TWO\` goes, then `ONE\`, leaving `\FILE.TXT`, and
    // the insertion makes it `\..\FILE.TXT`.
    while (s.size() > reserved) {
        size_t last = s.size() > 1 ? s.rfind('\\') : std::string::npos;
        // Only the last name is left and it is still too long, so it is cut as well:
        // `\DIR\LONGNAME.TXT` with maximum 12 ends as `\..\LONGNAME`.
        if (last == std::string::npos || last == 0) {
            s.resize(reserved);
            s = "\\.." + s;
            store();
            return;
        }
        size_t before = s.rfind('\\', last - 1);
        if (before == std::string::npos) before = 0;
        // Erases the directory together with its closing backslash and keeps the one in front, so
        // the path stays joined.
        s.erase(before + 1, last - before);
        removedAt = before;
    }
    // However many directories were removed, one `..\` stands for them all.
    if (removedAt != std::string::npos) s.insert(removedAt + 1, "..\\");
    store();
}
