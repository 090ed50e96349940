// An HPFS image opened read-only for the reading programs.
#include "readtools/image.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codepage/volume_names.h"
#include "drive/drive_facts.h"
#include "drive/ruddock.h"
#include "drive/volume_check.h"
#include "hpfs/names.h"
#include "hpfs/tavrel.h"
#include "platform/drivetable.h"

namespace readtools {
namespace {

// Reads an HPFS volume through the drive library, which addresses drives by letter, so the image
// is bound to one fixed letter and opened under it. Open must succeed before the other calls, as
// it prepares the drive record and the name tables they work with. Lookup turns a typed path into
// an fnode sector, and List and Read start from such a sector. Errors come back as text for the
// user, and an empty string means no error. List and Read may already have delivered entries or
// data when they return one.
constexpr char kLetter = 'C';
// The check results that refuse a volume. Other bits in the result do not stop Open, so a volume
// with lesser damage can still be read.
constexpr uint32_t kCheckUnreadable = kCheckNotHPFS | kCheckSectorSize | kCheckSuperRead | kCheckSuperSignature |
                                      kCheckNoRootDirectory;
constexpr uint32_t kChunkSectors = 2048;   // 1 MiB per transfer

// Joins the first count names: A, B, C with count 2 give \A\B, and count 0 gives the root, a lone
// backslash. Lookup uses shorter counts to reach the parent and the directories on the way.
std::string StartDirPath(const std::vector<std::string>& names, size_t count) {
    std::string p = "\\";
    for (size_t i = 0; i < count; ++i) {
        if (i) p += '\\';
        p += names[i];
    }
    return p;
}

std::string StartDirMessage(int code) {
    switch (code) {
        case kStartNotFound: return "no such file or directory";
        case kStartNotDirectory: return "not a directory";
        case kStartDnodeRead:
        case kStartTopRead: return "a directory block cannot be read";
        case kStartFnodeRead:
        case kStartPathFnodeRead: return "an fnode cannot be read";
        case kStartDnodeSignature:
        case kStartTopSignature: return "a directory block is damaged (no dnode signature)";
        case kStartFnodeSignature:
        case kStartPathFnodeSignature: return "an fnode is damaged (no fnode signature)";
        case kStartDecode: return "a directory entry is damaged";
        default: return "path lookup failed (" + std::to_string(code) + ")";
    }
}

// Copies the name by its length, so the Entry stays valid when the search buffer is overwritten.
// shown is left empty here; List fills it.
Entry FromDirEntry(const hpfs::DirEntry& e) {
    Entry out;
    out.raw.assign(e.Name, e.NameLength);
    out.attributes = e.Attributes;
    out.fnode = e.Fnode;
    out.size = e.FileSize;
    out.eaSize = e.EaSize;
    out.writeTime = e.WriteTime;
    out.codePage = e.CodePage;
    return out;
}

}  // namespace

Image::Image() = default;

// Tests open_ because Open may have failed before there was a drive to close, or never been
// called.
Image::~Image() {
    if (open_) CloseDrive(&drive_);
}

std::string Image::Open(const std::string& path, int partition) {
    path_ = path;
    platform::DriveBinding binding;
    binding.letter = kLetter;
    binding.path = path;
    binding.partition = partition;
    // The drive record below carries only the letter; the path and partition reach OpenDrive
    // through this binding, so it has to come first.
    platform::BindDrive(binding);

    ClearDriveRecord(&drive_);
    drive_.letter = kLetter;
    drive_.openMode = kOpenModeReadOnly;
    uint32_t rc = OpenDrive(&drive_);
    if (rc) {
        const char* why = ruddock::LastOpenFailure();
        if (why && *why) return std::string("cannot open: ") + why;
        return "cannot open (error " + std::to_string(rc) + ")";
    }
    // Set before the checks, so that a volume refused below is still closed by the destructor.
    open_ = true;
    uint32_t check = CheckHPFS(&drive_);
    // Tested ahead of the mask, which contains this bit too, so that a foreign volume is not
    // called damaged.
    if (check & kCheckNotHPFS) return "not an HPFS volume";
    if (check & kCheckUnreadable) {
        char b[80];
        std::snprintf(b, sizeof b, "the HPFS structures are damaged (check result %X)", check);
        return b;
    }
    drive_.isHPFS = 1;
    return LoadCodePages();
}

// A damaged code page directory is no reason to refuse the volume: names
// are then taken as code page 437.
std::string Image::LoadCodePages() {
    names_.Load(&drive_);
    return "";
}

std::string Image::Shown(const std::string& raw, uint8_t codePageIndex) { return names_.Shown(raw, codePageIndex); }

// The signature check keeps a stray sector number from being read as an fnode; callers use *fnode
// only after an empty result.
std::string Image::ReadFnode(uint32_t sector, hpfs::Fnode* fnode) {
    uint32_t rc = ReadMulti(&drive_, sector, 1, fnode);
    if (rc) return "fnode " + std::to_string(sector) + " cannot be read (error " + std::to_string(rc) + ")";
    if (fnode->Signature != hpfs::kFnodeSig) return "fnode " + std::to_string(sector) + " is damaged";
    return "";
}

// Resolves the whole path first to sort out the errors, then lists the parent directory to get the
// entry itself, which GetStartDir does not deliver. For a file it also has the fnode checked
// against the entry, so a damaged file is reported before any copy is begun.
std::string Image::Lookup(const std::string& path, Found* found) {
    *found = Found{};
    std::vector<std::string> names;
    if (std::string bad; !names_.StoredNames(path, &names, &bad))
        return "the name '" + bad + "' cannot be written in the volume's code page";
    // HPFS names have at most 254 bytes, so a longer one cannot exist on the volume.
    for (const std::string& raw : names)
        if (raw.size() > 254) return "no such file or directory";
    if (names.empty()) {
        found->isDirectory = true;
        found->isRoot = true;
        // The root has no directory entry, so found->entry keeps its defaults. The GetStartDir
        // call only proves that the root can be reached.
        found->fnodeSector = drive_.rootFnode;
        uint32_t top = 0, band = 0;
        int rc = GetStartDir(&drive_, "\\", &top, &band);
        if (rc) return StartDirMessage(rc);
        return "";
    }
    std::string whole = StartDirPath(names, names.size());
    // The leading backslash counts, so 258 bytes is the longest path that goes on.
    if (whole.size() >= 259) return "the path is too long";
    uint32_t top = 0, band = 0;
    int rc = GetStartDir(&drive_, whole.c_str(), &top, &band);
    // kStartNotDirectory is no error here: the whole path may end at a file, which the parent's
    // list will show.
    if (rc != 0 && rc != kStartNotDirectory) {
        // A file on the way is no damage: the path goes through a file.
        for (size_t k = 1; k < names.size(); ++k)
            if (GetStartDir(&drive_, StartDirPath(names, k).c_str(), &top, &band) == kStartNotDirectory)
                return "not a directory: " + Shown(names[k - 1], 0);
        return StartDirMessage(rc);
    }

    // The parent's list holds the entry itself: the file's data, or for a
    // directory its fnode.
    std::string parent = StartDirPath(names, names.size() - 1);
    rc = GetStartDir(&drive_, parent.c_str(), &top, &band);
    if (rc) return StartDirMessage(rc);
    hpfs::Dnode dnode;
    if (ReadMulti(&drive_, top, hpfs::kBlockSectors, &dnode) || dnode.Signature != hpfs::kDnodeSig)
        return "a directory block cannot be read";
    // List wants the directory's fnode, but GetStartDir gives its top dnode; the Parent field
    // there leads back to the fnode.
    uint32_t parentFnode = dnode.Parent;
    std::string message;
    bool hit = false;
    const std::string& want = names.back();
    const tavrel::CaseMap& map = tavrel::VolumeCaseMap(&drive_);
    // Compares by the volume's own case map, so that names match as they are ordered on the
    // volume.
    auto same = [&](const std::string& a) {
        return tavrel::CompareNames(map, reinterpret_cast<const uint8_t*>(a.data()), uint32_t(a.size()),
                                    reinterpret_cast<const uint8_t*>(want.data()), uint32_t(want.size())) == 0;
    };
    // The callback cannot stop List, so hit keeps the first match from being replaced.
    message = List(parentFnode, [&](const Entry& e) {
        if (!hit && same(e.raw)) {
            hit = true;
            found->entry = e;
        }
    });
    // A damaged list matters only if the name was not found, since the entry may be in the lost
    // part.
    if (!hit) return message.empty() ? "no such file or directory" : message;
    found->isDirectory = found->entry.IsDirectory();
    found->fnodeSector = found->entry.fnode;
    if (!found->isDirectory) {
        // The file's record as the library fills it, from its entry.
        EntryRecord rec{};
        auto& de = rec.entry;
        de.Length = uint16_t(hpfs::DirEntryLength(uint32_t(want.size()), false));
        de.Attributes = found->entry.attributes;
        de.Fnode = found->entry.fnode;
        de.FileSize = found->entry.size;
        de.NameLength = uint8_t(found->entry.raw.size());
        std::memcpy(rec.raw + hpfs::kDirEntryFixed, found->entry.raw.data(), found->entry.raw.size());
        std::string dir = std::string(1, kLetter) + ":" + StartDirPath(names, names.size() - 1);
        if (dir.back() != '\\') dir += '\\';
        auto record = std::make_unique<FileRecord>();
        uint32_t r = GetFileData(&drive_, record.get(), dir.c_str(), &rec, 0);
        if (r == 87) return "the path is too long";
        if (r) return "the file's fnode cannot be read (error " + std::to_string(r) + ")";
        if (record->sizeMismatch)
            return "the file's size in its directory entry and in its fnode disagree";
    }
    return "";
}

// Calls each for the entries in search order, and hands over what can be read even when the
// directory is damaged; the message then comes after the entries.
std::string Image::List(uint32_t fnodeSector, const std::function<void(const Entry&)>& each) {
    hpfs::Fnode fnode;
    std::string err = ReadFnode(fnodeSector, &fnode);
    if (!err.empty()) return err;
    DirList* list = nullptr;
    uint8_t buffer[kEntryBufferSize];
    // The status has two halves: the low 16 bits tell whether there is a first entry, the high
    // ones carry the damage flags.
    uint32_t r = FindFirst(&drive_, &list, fnodeSector, &fnode, buffer);
    if (!list) return "out of memory reading a directory";
    std::string message;
    if ((r & 0xFFFF) == kDirNoList) {
        message = "fnode " + std::to_string(fnodeSector) + " is no directory's";
    } else if ((r & 0xFFFF) == 0) {
        // FindFirst has already put the first entry into buffer, so it is used before FindNext
        // overwrites it.
        do {
            Entry e = FromDirEntry(*reinterpret_cast<const hpfs::DirEntry*>(buffer));
            e.shown = Shown(e.raw, e.codePage);
            each(e);
        } while (FindNext(&drive_, list, buffer) == 0);
    }
    const uint32_t damage = kDirPartLost | kDirLoop | kDirTooDeep | kDirNoDotDot | kDirSecondDotDot;
    if (message.empty() && (r & damage)) {
        char b[96];
        std::snprintf(b, sizeof b, "the directory is damaged, entries may be missing (status %X)", r & 0xFFFF0000u);
        message = b;
    }
    // Reached on each path where a list was made, including an fnode that is no directory's.
    CloseFind(&list);
    return message;
}

// Lists the file's sector runs, then passes their data to sink in order, in blocks of up to 1 MiB.
// If sink returns false the result is still empty, so the caller has to remember why it stopped.
// An empty file never calls sink.
std::string Image::Read(uint32_t fnodeSector, uint32_t size,
                        const std::function<bool(const uint8_t*, size_t)>& sink) {
    hpfs::Fnode fnode;
    std::string err = ReadFnode(fnodeSector, &fnode);
    if (!err.empty()) return err;
    // Refused before any data is delivered, as it would be unclear where the file ends.
    if (fnode.FileSize != size) return "the file's size in its directory entry and in its fnode disagree";

    // Starts small and grows eightfold when the list is full: 1024, 8192 and so on up to 33554432,
    // the first value past the limit. A list still full then counts as damage.
    uint32_t capacity = 1024;
    std::unique_ptr<uint8_t[]> storage;
    RunList* runs = nullptr;
    for (;;) {
        // Each round has a new zeroed block, so runs, capacity and ownerFnode must be set again
        // before ListRuns.
        storage.reset(new (std::nothrow) uint8_t[RunListBytes(capacity)]());
        if (!storage) return "out of memory";
        runs = reinterpret_cast<RunList*>(storage.get());
        runs->capacity = capacity;
        runs->ownerFnode = fnodeSector;
        uint32_t r = ListRuns(&drive_, fnodeSector, &fnode, runs);
        if (r == kAllocSound) break;
        if (r == kAllocListFull && capacity < (1u << 24)) {
            capacity *= 8;
            continue;
        }
        return "the file's allocation is damaged";
    }

    std::vector<uint8_t> buffer(size_t(kChunkSectors) * hpfs::kSectorSize);
    uint64_t left = size;
    for (uint32_t i = 0; i < runs->runCount && left; ++i) {
        const RunPair* p = RunAt(runs, i);
        uint32_t s = uint32_t(p->first);
        // last belongs to the run, hence the 1. A run from 100 to 4195 has end 4196 and goes in
        // two transfers of 2048 sectors, at 100 and at 2148.
        uint32_t end = uint32_t(p->last) + 1;
        while (s < end && left) {
            uint32_t n = end - s < kChunkSectors ? end - s : kChunkSectors;
            uint32_t rc = ReadMulti(&drive_, s, n, buffer.data());
            if (rc == kMultiHotFixed || rc == kMultiBad) {
                // Sector by sector: a hot-fixed sector's data is in its
                // replacement; a bad one is lost.
                for (uint32_t k = 0; k < n; ++k) {
                    SectorClass c{};
                    c.sector = int32_t(s + k);
                    uint8_t* at = buffer.data() + size_t(k) * hpfs::kSectorSize;
                    rc = ReadSector(&drive_, &c, at);
                    if (rc == 0 && c.badSector) return "sector " + std::to_string(s + k) + " of the file is bad";
                    // The replacement is read into the same place in buffer, so the data keeps its
                    // order in the file.
                    if (rc == 0 && c.hotFixed) {
                        SectorClass r{};
                        r.sector = int32_t(c.remapSector);
                        rc = ReadSector(&drive_, &r, at);
                        // A replacement without valid data must not pass for the file's content,
                        // so it is turned into a read error.
                        if (rc == 0 && !r.sectorValid) rc = 27;
                    }
                    if (rc) break;
                }
            }
            if (rc) return "sector " + std::to_string(s) + " cannot be read (error " + std::to_string(rc) + ")";
            size_t bytes = size_t(n) * hpfs::kSectorSize;
            // The last sector is rarely full: a 1000-byte file takes two sectors, 1024 bytes, of
            // which 1000 are passed on.
            if (bytes > left) bytes = size_t(left);
            if (!sink(buffer.data(), bytes)) return "";
            left -= bytes;
            s += n;
        }
    }
    // The runs ended before the file's size was reached. sink has had the earlier part by now, so
    // the caller must discard it.
    if (left) return "the file's allocation is damaged";
    return "";
}

// Shared by the programs that walk directories, so that both report a loop in the same words.
std::string LoopText(uint32_t fnode) {
    std::string text = "a directory that leads back to itself or to one above it (fnode ";
    text += std::to_string(fnode);
    text += "), not followed";
    return text;
}

}  // namespace readtools
