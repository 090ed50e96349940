// DisplayInfo: what the current sector is, on the message line, and the
// function keys that apply to it.
#include <cstdio>
#include <cstring>
#include <string>

#include "display/dumps.h"
#include "editor/pellam.h"
#include "editor/screen_parts.h"
#include "hpfs/classify.h"
#include "hpfs/sectorio.h"
#include "platform/vio.h"

namespace {

using pellam::kBlankKey;
using pellam::SetKey;

// Zero-based, as SetKey indexes keyCodes: F9 is 8, which lands in the second key row.
enum Key : unsigned { F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12 };

// At most `max` bytes of a caller's name, up to its end, passed through
// the character filter, so that a name taken from a damaged directory
// cannot move the cursor off the message line.
std::string Shown(const char* name, size_t max) {
    std::string s;
    for (size_t i = 0; i < max && name[i]; ++i) {
        char c = name[i];
        // The filter works on the copy, so the caller's name is left unchanged.
        ExcludeChars(&c);
        s += c;
    }
    return s;
}

// The message line holds one row: a line longer than the screen is cut
// instead of running into the data window below it.
void PrintDescription(const char* text) {
    // The last column stays free: 80 columns give room for 79 characters. A width of 0 or 1 gives
    // none, instead of wrapping below zero.
    const size_t room = vio::Cols() > 1 ? size_t(vio::Cols() - 1) : 0;
    std::string line(text);
    if (line.size() > room) line.resize(room);
    // The text goes through "%s" because it can hold a name from the volume, where a percent sign
    // must not act as a format.
    vio::Print("%s", line.c_str());
}

// The description of a disk-view sector, and the keys it changes.
std::string DiskDescription(DriveRecord* drive, ViewState* view, const SectorClass* c) {
    // The first match wins, so the order of the tests matters: a hot-fixed fnode is described as
    // remapped and gets no fnode keys. Keys a branch does not set keep the bindings DisplayInfo
    // made before the call.
    const bool inUse = c->inUse != 0;
    auto notInUse = [&](const char* text) { return inUse ? std::string(text) : std::string(text) + "   not in use"; };
    if (c->badSector) return "Bad sector";
    if (c->hotFixed) {
        char text[48];
        // The cast shows a remap number with the top bit set as negative, also where long has 64
        // bits. The text takes 19 characters plus a field of 14, within the 48 bytes.
        std::snprintf(text, sizeof text, "remapped to sector %-14ld", long(int32_t(c->remapSector)));
        return text;
    }
    if (c->partTable) return "Partition Table";
    if (c->hiddenSector) return "Hidden Sector";
    if (c->bootRecord) return "OS/2 Boot Record";
    if (c->bootblock) return "Bootblock";
    if (c->superblockSector) return "Superblock";
    if (c->spareblockSector) return "Spareblock";
    if (c->bitmapListSector) return "Free Space Bitmap List";
    if (c->badSectorMap) return "Bad Sector Map";
    if (c->dnodeSector || c->dirBandBlockUsed) {
        // Either flag is enough for the directory text, but the keys change only when both are
        // set.
        if (c->dnodeSector && c->dirBandBlockUsed) {
            if (view->view == kViewDirectory) {
                SetKey(view, F9, "F9 File ", kCommandDirFile, true);
                SetKey(view, F10, kBlankKey, 0, false);
            }
            SetKey(view, F11, kBlankKey, 0, false);
            SetKey(view, F12, "F12 Prnt", kCommandPrintDir, true);
        }
        // Clearing the low two bits gives the first sector of a four-sector dnode, so each of its
        // sectors matches: 1027 becomes 1024. The zero test keeps sectors 0 to 3 from matching an
        // unset root.
        if (drive->rootDnode != 0 && (uint32_t(c->sector) & ~3u) == drive->rootDnode)
            return "Root Directory   initial segment";
        return c->dnodeTop ? "HPFS Directory   initial segment" : "HPFS Directory";
    }
    if (c->inDirBand) return "Directory Area";
    if (c->dirBandBitmap) return "Directory Area Bitmap";
    if (c->hotFixMap) return "Hot-Fix Map";
    if (c->hotFixArea) return "Hot-Fix Area";
    if (c->freeSpaceBitmap) return "Free Space Bitmap";
    if (c->fileFnode) {
        if (inUse) {
            SetKey(view, F9, "F9 File ", kCommandFile, true);
            SetKey(view, F10, "F10     ", 0, false);
            SetKey(view, F12, "F12 Prnt", kCommandPrintFnode, true);
        } else {
            // Only a file fnode not in use offers undelete; F9, F10 and F12 keep their drive-wide
            // bindings.
            SetKey(view, F11, "F11 Uner", kCommandUndelete, true);
        }
        return notInUse("File Fnode");
    }
    if (c->directoryFnode) {
        if (inUse) {
            SetKey(view, F9, "F9 Dir  ", kCommandDir, true);
            SetKey(view, F10, "F10     ", 0, false);
            // Draws the cell in the enabled colour, yet its command code is 0, so the key does
            // nothing.
            SetKey(view, F11, kBlankKey, 0, true);
            SetKey(view, F12, "F12 Prnt", kCommandPrintFnode, true);
        }
        const bool root = drive->rootFnode != 0 && uint32_t(c->sector) == drive->rootFnode;
        return notInUse(root ? "Root Directory Fnode" : "Directory Fnode");
    }
    if (c->allocSector) return notInUse("Allocation Sector");
    if (c->classInfoEA) return notInUse(".CLASSINFO extended attribute");
    if (c->iconEA) return notInUse(".ICON extended attribute");
    if (c->codePageInfo || c->codePageData || c->spareDnode || c->userIdTable || c->reservedArea) return "System Area";
    if (c->fatCopy == 1) return "First FAT";
    if (c->fatCopy == 2) return "Second FAT";
    if (c->fatRootDir) return "Root Directory";
    // On FAT an unmatched sector is a data sector whatever inUse says, so "Free Sector" appears
    // only for other drives.
    if (inUse || drive->isFAT) return "Data Sector";
    return "Free Sector";
}

}  // namespace

extern "C" void DisplayInfo(DriveRecord* drive, void* sector, ViewState* view, SectorClass* c) {
    // Clears what the last sector bound, since a drive that is neither HPFS nor FAT sets none of
    // these four keys below.
    for (unsigned k = F9; k <= F12; ++k) SetKey(view, k, kBlankKey, 0, true);
    SetKey(view, F1, "F1 Help ", 0, false);
    SetKey(view, F2, "F2 Save ", kCommandSave, true);
    SetKey(view, F3, "F3 Exit ", kCommandExit, true);
    SetKey(view, F4, "F4 View ", kCommandView, true);
    SetKey(view, F5, "F5 Disk ", kCommandDisk, true);
    SetKey(view, F6, "F6 GoTo ", kCommandGoTo, true);

    // Must come before the description and the hot-fix test, which read the flags in c.
    WhatIsIt(drive, c, sector);

    if (!drive->removable) SetKey(view, F7, "F7 PTbl ", kCommandPartTable, true);
    else SetKey(view, F7, "F7 PTbl ", 0, false);
    SetKey(view, F8, "F8 OBR  ", kCommandBootRecord, true);
    // Drive-wide defaults. The view branches below overwrite some of them, so these have to be set
    // first.
    if (drive->isHPFS) {
        SetKey(view, F9, "F9 RtFn ", kCommandRootFnode, true);
        SetKey(view, F10, "F10 Dirs", kCommandDirBand, true);
    } else if (drive->isFAT) {
        SetKey(view, F9, "F9 FAT1 ", kCommandFat1, true);
        SetKey(view, F10, "F10 FAT2", kCommandFat2, true);
        SetKey(view, F11, "F11 RtDr", kCommandFatRootDir, true);
        SetKey(view, F12, "F12 Data", kCommandFatData, true);
    }

    pellam::ClearMessageLine();
    char line[256];
    const RunList* runs = c->fileRuns;
    if (c->fileView == 1) {
        SetKey(view, F12, "F12 Fnod", kCommandFnodeOfFile, true);
        const std::string name = runs ? Shown(runs->name, 63) : std::string();
        // The number shown is the index within the file, not the disk sector; without a run list
        // the name is empty and the index 0.
        std::snprintf(line, sizeof line, "   %s  Sector %-14ld", name.c_str(), long(runs ? runs->currentIndex : 0));
        PrintDescription(line);
        // The file's true contents are in the replacement of a hot-fixed
        // sector.
        if (c->hotFixed && c->remapSector != 0) {
            // The caller's record and buffer both move to the replacement, so they stay in step.
            // The disk view only reports the remap and keeps its sector.
            c->sector = int32_t(c->remapSector);
            ReadSector(drive, c, sector);
        }
    } else if (c->fileView == 2) {
        SetKey(view, F12, "F12 Fnod", kCommandFnodeOfFile2, true);
        const std::string name = runs ? Shown(runs->name, 30) : std::string();
        const std::string second = runs ? Shown(runs->secondName, 30) : std::string();
        std::snprintf(line, sizeof line, "   %s - %s   Sector %-14ld", name.c_str(), second.c_str(),
                      long(runs ? runs->currentIndex : 0));
        PrintDescription(line);
    } else {
        // Called for its key bindings as well as its text.
        const std::string what = DiskDescription(drive, view, c);
        std::snprintf(line, sizeof line, "   Drive %c:  Sector %-14ld  %s", drive->letter, long(c->sector), what.c_str());
        PrintDescription(line);
    }

    // Printing moved the cursor, so it returns to the row's start; the hex and text views then
    // move it into the active pane.
    VioSetCurPos(kMessageRow, 0, 0);
    view->cursorX = 0;
    view->cursorY = 0;
    view->offset = pellam::FirstShown(view);
    if (view->view == kViewHex || view->view == kViewText) pellam::PlaceCursor(view);
}
