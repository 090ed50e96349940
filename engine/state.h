// What a mounted volume keeps in memory, shared by the engine's sources.
// Private to the engine.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "drive/drive.h"
#include "engine/engine.h"
#include "hpfs/names.h"
#include "ondisk/layout.h"

namespace engine {

struct OpenFile {
    uint32_t fnode = 0;
    uint32_t dirFnode = 0;  // the directory whose entry names it
    std::string name;       // that entry's name, as stored
    bool write = false;
    // The entry's size and write time wait for the close (or a sync):
    // one entry write per open, not one per write.
    bool entryPending = false;
    uint32_t pendingSize = 0;
    uint32_t pendingTime = 0;
};

struct Volume::State {
    DriveRecord drive{};
    bool open = false;
    bool readOnly = true;
    bool markedDirty = false;   // the dirty bit has been written
    // The volume was dirty when mounted: changes stopped before they ended
    // and no check has looked at it since. Its bit stays for the checker;
    // a clean unmount of ours must not hide that earlier crash.
    bool dirtyAtMount = false;
    uint32_t failure = 0;       // the first failed write since the mount
    tavrel::CaseMap cases{};    // the volume's own, copied at the mount
    uint32_t totalSectors = 0;
    // The free-space bitmaps of the whole volume as read at the mount and
    // changed since, bit s of word s / 32, 1 = free. Searches run here;
    // every change is written to the bitmaps on the disk first.
    std::vector<uint32_t> freeMap;
    uint64_t freeCount = 0;     // set bits of freeMap
    std::map<Handle, OpenFile> files;
    // Free sectors set aside for files to grow into (Reserve), by fnode:
    // runs of volume sectors (`logical` unused) that the file takes from
    // the front as it grows. They are free on the disk and only taken out
    // of freeMap, so nothing else is given them and a crash loses nothing;
    // they go back when the file's last handle closes.
    std::map<uint32_t, std::vector<std::pair<uint32_t, uint32_t>>> reserved;  // (first, count)
    // Directories whose modification time this mount set, and to what: a
    // directory changed again within the same second is not written again.
    std::map<uint32_t, uint32_t> dirStamps;
    Handle nextHandle = 1;
};

// Whether sector s is free in the copy.
inline bool IsFree(const Volume::State& s, uint32_t sector) {
    return sector < s.totalSectors && (s.freeMap[sector / 32] >> (sector % 32)) & 1;
}

}  // namespace engine
