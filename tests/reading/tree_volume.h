// Directory trees written by hand into the small hand-laid volume of the
// check tests: fnodes, dnodes with any entries and down pointers, files
// with runs or allocation sectors. A test builds exactly the tree (or the
// damage) it is about, saves the image and opens it as a drive.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "check/hand_volume.h"
#include "drive/ruddock.h"
#include "ondisk/layout.h"
#include "platform/drivetable.h"
#include "tests/support/test_names.h"

namespace readtest {

using checktest::HandVolume;

// One entry of a dnode as a test describes it.
struct EntrySpec {
    std::string name;
    uint32_t fnode = 0;
    uint8_t attributes = 0;
    uint32_t size = 0;
    uint32_t down = 0;        // dnode of the names before this one, 0: none
    uint32_t writeTime = 0;
};

class TreeVolume : public HandVolume {
public:
    // Free room for the test's structures, in band 0 after the root.
    static constexpr uint32_t kFirstFree = 10100;

    // A fresh sector run (4-aligned for dnodes).
    uint32_t Take(uint32_t count, bool align4 = false) {
        if (align4) next_ = (next_ + 3) & ~3u;
        uint32_t s = next_;
        next_ += count;
        return s;
    }

    // Writes a dnode at `sector`: the special first entry when `top` (its
    // Fnode `dirFnode`), the entries given, and the end entry (with a down
    // pointer when `endDown` is not 0).
    void WriteDnode(uint32_t sector, uint32_t parent, bool top, uint32_t dirFnode,
                    const std::vector<EntrySpec>& entries, uint32_t endDown = 0) {
        std::memset(Sector(sector), 0, 2048);
        auto& d = *reinterpret_cast<hpfs::Dnode*>(Sector(sector));
        d.Signature = hpfs::kDnodeSig;
        d.Flags = top ? 1 : 0;
        d.Parent = parent;
        d.Self = sector;
        uint32_t at = hpfs::kDnodeHeader;
        uint8_t* base = Sector(sector);
        if (top) {
            uint8_t* e = base + at;
            PutLe16(e, 36);
            e[2] = hpfs::kEntryFirst;
            e[3] = hpfs::kAttrDirectory;
            PutLe32(e + 4, dirFnode);
            PutLe32(e + 20, 1000);  // creation time
            e[30] = 2;
            e[31] = 1;
            e[32] = 1;
            at += 36;
        }
        for (const EntrySpec& s : entries) at += PutEntry(base + at, s, 0);
        EntrySpec end;
        end.name = "\xFF";
        end.down = endDown;
        at += PutEntry(base + at, end, hpfs::kEntryEnd);
        d.FirstFree = at;
    }

    // An fnode at `sector`: a directory (top dnode `top`) or a file.
    void WriteFnode(uint32_t sector, const std::string& name, uint32_t parent, bool dir, uint32_t top,
                    uint32_t size = 0) {
        std::memset(Sector(sector), 0, 512);
        auto& f = *reinterpret_cast<hpfs::Fnode*>(Sector(sector));
        f.Signature = hpfs::kFnodeSig;
        f.NameLength = uint8_t(name.size());
        std::memcpy(f.Name, name.data(), name.size() < 15 ? name.size() : 15);
        f.Parent = parent;
        f.DirFlag = dir ? 1 : 0;
        f.FileSize = size;
        f.EaOffset = hpfs::kFnodeEaOffset;
        if (dir) {
            f.Alloc.FreeEntries = 7;
            f.Alloc.UsedEntries = 1;
            f.Alloc.FirstFree = 20;
            f.Runs.Leaves[0].PhysicalSector = top;
        } else {
            f.Alloc.FreeEntries = 8;
            f.Alloc.FirstFree = 8;
        }
    }

    hpfs::Fnode& FnodeAt(uint32_t sector) { return *reinterpret_cast<hpfs::Fnode*>(Sector(sector)); }
    hpfs::Dnode& DnodeAt(uint32_t sector) { return *reinterpret_cast<hpfs::Dnode*>(Sector(sector)); }

    // A file of `size` bytes in runs of the given lengths, each run filled
    // with its own byte pattern; the runs are laid apart from each other.
    // Returns the fnode sector.
    uint32_t MakeFile(uint32_t parent, const std::string& name, uint32_t size, std::vector<uint32_t> runs = {}) {
        uint32_t need = (size + 511) / 512;
        if (runs.empty() && need) runs = {need};
        uint32_t fnode = Take(1);
        WriteFnode(fnode, name, parent, false, 0, size);
        auto& f = FnodeAt(fnode);
        uint32_t logical = 0;
        for (size_t i = 0; i < runs.size(); ++i) {
            uint32_t first = Take(runs[i] + 1);  // a gap behind every run
            Fill(first, runs[i], uint8_t(fnode + i));
            f.Runs.Leaves[i].LogicalSector = logical;
            f.Runs.Leaves[i].RunLength = runs[i];
            f.Runs.Leaves[i].PhysicalSector = first;
            logical += runs[i];
        }
        f.Alloc.UsedEntries = uint8_t(runs.size());
        f.Alloc.FreeEntries = uint8_t(8 - runs.size());
        f.Alloc.FirstFree = uint16_t(8 + 12 * runs.size());
        return fnode;
    }

    // A file whose fnode points to one allocation sector with `runs` runs
    // of `length` sectors. Returns the fnode; *alloc receives the sector.
    uint32_t MakeTreeFile(uint32_t parent, const std::string& name, uint32_t runs, uint32_t length,
                          uint32_t* alloc = nullptr) {
        uint32_t fnode = Take(1);
        uint32_t a = Take(1);
        WriteFnode(fnode, name, parent, false, 0, runs * length * 512);
        auto& f = FnodeAt(fnode);
        f.Alloc.Flags = hpfs::kAllocInternal;
        f.Alloc.UsedEntries = 1;
        f.Alloc.FreeEntries = 11;
        f.Alloc.FirstFree = 16;
        f.Runs.Internals[0].LogicalSector = 0xFFFFFFFF;
        f.Runs.Internals[0].ChildSector = a;
        auto& s = *reinterpret_cast<hpfs::AllocSector*>(Sector(a));
        std::memset(&s, 0, 512);
        s.Signature = hpfs::kAllocSig;
        s.Self = a;
        s.Parent = fnode;
        s.Alloc.UsedEntries = uint8_t(runs);
        s.Alloc.FreeEntries = uint8_t(40 - runs);
        s.Alloc.FirstFree = uint16_t(8 + 12 * runs);
        for (uint32_t i = 0; i < runs; ++i) {
            uint32_t first = Take(length + 1);
            Fill(first, length, uint8_t(i + 1));
            s.Runs.Leaves[i].LogicalSector = i * length;
            s.Runs.Leaves[i].RunLength = length;
            s.Runs.Leaves[i].PhysicalSector = first;
        }
        if (alloc) *alloc = a;
        return fnode;
    }

    void Fill(uint32_t first, uint32_t count, uint8_t byte) {
        for (uint32_t k = 0; k < count; ++k) std::memset(Sector(first + k), byte, 512);
    }

    // A directory below `parent` with one top dnode holding `entries`.
    // Returns the directory's fnode; *top receives the dnode.
    uint32_t MakeDir(uint32_t parent, const std::string& name, uint32_t* top = nullptr) {
        uint32_t fnode = Take(1);
        uint32_t dnode = Take(4, true);
        WriteFnode(fnode, name, parent, true, dnode);
        WriteDnode(dnode, fnode, true, fnode, {});
        if (top) *top = dnode;
        return fnode;
    }

    static uint32_t PutEntry(uint8_t* e, const EntrySpec& s, uint8_t flags) {
        uint32_t nl = uint32_t(s.name.size());
        uint32_t length = hpfs::DirEntryLength(nl, s.down != 0);
        std::memset(e, 0, length);
        PutLe16(e, uint16_t(length));
        e[2] = uint8_t(flags | (s.down ? hpfs::kEntryDown : 0));
        e[3] = s.attributes;
        PutLe32(e + 4, s.fnode);
        PutLe32(e + 8, s.writeTime);
        PutLe32(e + 12, s.size);
        e[30] = uint8_t(nl);
        std::memcpy(e + 31, s.name.data(), nl);
        if (s.down) PutLe32(e + length - 4, s.down);
        return length;
    }

private:
    uint32_t next_ = kFirstFree;
};

// The volume written to a file of the running test and opened as a drive.
class Opened {
public:
    explicit Opened(const HandVolume& volume, std::vector<platform::FaultRule> faults = {}, char letter = 'R') {
        path_ = testsupport::PerTestName("img");
        volume.Save(path_);
        platform::DriveBinding b;
        b.letter = letter;
        b.path = path_;
        b.partition = 1;
        b.faults = std::move(faults);
        platform::ClearDrives();
        platform::BindDrive(b);
        drive_ = std::make_unique<DriveRecord>();
        drive_->letter = letter;
        drive_->openMode = kOpenModeExclusive;
        open_ = OpenDrive(drive_.get());
        if (open_ == 0) check_ = CheckHPFS(drive_.get());
    }
    ~Opened() {
        CloseDrive(drive_.get());
        platform::ClearDrives();
    }
    DriveRecord* drive() { return drive_.get(); }
    uint32_t openStatus() const { return open_; }
    uint32_t checkResult() const { return check_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::unique_ptr<DriveRecord> drive_;
    uint32_t open_ = 0xFFFFFFFF;
    uint32_t check_ = 0xFFFFFFFF;
};

}  // namespace readtest
