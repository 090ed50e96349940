// The structure windows: the current sector decoded as a boot record,
// superblock, spareblock, file or directory fnode, or as a directory with
// one entry shown, each with its own F9..F12.
#include <cstring>
#include <string>

#include "display/dir_display.h"
#include "display/fnode_display.h"
#include "display/obr_display.h"
#include "display/super_display.h"
#include "editor/pellam.h"
#include "editor/screen_parts.h"
#include "platform/vio.h"

namespace {

using pellam::kBlankKey;
using pellam::SetKey;

// Fixed top-left cell of the decoded structure, handed to the display calls that take a column and
// a row.
constexpr uint16_t kWindowColumn = 2, kWindowRow = 5;
// SetKey counts from zero, so F9 is index 8 and F12 is index 11.
enum Key : unsigned { F9 = 8, F10, F11, F12 };

// Common start of each window: the data area is cleared before the new kind is stored, and the
// kind is stored before DisplayInfo is handed the view.
void Open(DriveRecord* drive, void* sector, ViewState* view, SectorClass* c, uint32_t kind) {
    ClearDataWindow(view);
    view->view = kind;
    DisplayInfo(drive, sector, view, c);
}

// Read anew at each call, so a window drawn after an attribute change takes the new value.
uint32_t Data() { return pellam::CurrentAttributes().data; }

// Parks the cursor at the start of the message row once drawing is over.
void Done() { VioSetCurPos(kMessageRow, 0, 0); }

}  // namespace

extern "C" {

void DisplayOBRWind(DriveRecord* drive, void* sector, ViewState* view, SectorClass* c) {
    Open(drive, sector, view, c, kViewBootRecord);
    DisplayOBR(sector, kWindowColumn, kWindowRow, Data());
    SetKey(view, F9, "F9 Fix  ", kCommandFixBoot, true);
    SetKey(view, F10, "F10 Mod ", 0, false);
    SetKey(view, F11, "F11 Form", 0, false);
    // The update command is passed either way, but SetKey stores code 0 for a disabled key, so on
    // a removable drive F12 shows its label and carries no command.
    SetKey(view, F12, "F12 UpDt", kCommandUpdateBoot, !drive->removable);
    Done();
}

void DisplaySuperWind(DriveRecord* drive, void* sector, ViewState* view, SectorClass* c) {
    Open(drive, sector, view, c, kViewSuperblock);
    DisplaySuper(sector, kWindowColumn, kWindowRow, Data());
    // Enabled here affects only the colour of eight spaces: the code is 0, so the key carries no
    // command.
    SetKey(view, F9, kBlankKey, 0, true);
    SetKey(view, F10, kBlankKey, 0, false);
    SetKey(view, F11, kBlankKey, 0, false);
    SetKey(view, F12, kBlankKey, 0, true);
    Done();
}

void DisplaySpareWind(DriveRecord* drive, void* sector, ViewState* view, SectorClass* c) {
    Open(drive, sector, view, c, kViewSpareblock);
    DisplaySpare(sector, kWindowColumn, kWindowRow, Data());
    SetKey(view, F9, kBlankKey, 0, true);
    SetKey(view, F10, kBlankKey, 0, false);
    SetKey(view, F11, kBlankKey, 0, false);
    SetKey(view, F12, kBlankKey, 0, true);
    Done();
}

void DisplayFfnodeWind(DriveRecord* drive, void* sector, ViewState* view, SectorClass* c) {
    Open(drive, sector, view, c, kViewFileFnode);
    DisplayFfnode(sector, kWindowColumn, kWindowRow, Data());
    SetKey(view, F9, "F9 File ", kCommandFile, true);
    SetKey(view, F10, "F10     ", 0, false);
    // The label is drawn disabled and with code 0, so this window by itself gives F11 no command.
    SetKey(view, F11, "F11 Uner", 0, false);
    SetKey(view, F12, "F12 Prnt", kCommandPrintFnode, true);
    Done();
}

void DisplayDfnodeWind(DriveRecord* drive, void* sector, ViewState* view, SectorClass* c) {
    Open(drive, sector, view, c, kViewDirFnode);
    DisplayDfnode(sector, kWindowColumn, kWindowRow, Data());
    SetKey(view, F9, "F9 Dir  ", kCommandDir, true);
    SetKey(view, F10, "F10     ", 0, false);
    SetKey(view, F11, kBlankKey, 0, false);
    SetKey(view, F12, "F12 Prnt", kCommandPrintFnode, true);
    Done();
}

// Sets up the window and its keys only. The entry is drawn by DisplayDirEntryWithin or
// DisplayDirEntry, and these also park the cursor, which is not done here. F9 gets its command
// only when there is an entry to open.
void DisplayDirWind(DriveRecord* drive, void* sector, ViewState* view, SectorClass* c, uint32_t entryAvailable) {
    Open(drive, sector, view, c, kViewDirectory);
    if (entryAvailable) SetKey(view, F9, "F9 File ", kCommandDirFile, true);
    else SetKey(view, F9, kBlankKey, 0, false);
    SetKey(view, F10, kBlankKey, 0, false);
    SetKey(view, F11, kBlankKey, 0, false);
    SetKey(view, F12, "F12 Prnt", kCommandPrintDir, true);
}

void DisplayDirEntryWithin(const void* entry, uint32_t available, const char* directoryName, uint16_t row) {
    const uint8_t attr = pellam::CurrentAttributes().data;
    pellam::WriteAt("Directory", row, 9, attr);
    // The name at its full length, up to the right edge: a long path never
    // wraps into the rows the entry is drawn on.
    if (directoryName) pellam::WriteAt(directoryName, row, 25, attr);
    // The entry starts two rows below the directory name, and `available` goes along as its bound.
    // A null name or entry just leaves its part undrawn.
    if (entry) DisplayDirWithin(entry, available, 3, uint16_t(row + 2), attr);
    Done();
}

// Same layout as DisplayDirEntryWithin, but the entry goes to DisplayDir by pointer alone, with no
// byte count.
void DisplayDirEntry(const void* entry, const char* directoryName, uint16_t row) {
    const uint8_t attr = pellam::CurrentAttributes().data;
    pellam::WriteAt("Directory", row, 9, attr);
    if (directoryName) pellam::WriteAt(directoryName, row, 25, attr);
    if (entry) DisplayDir(entry, 3, uint16_t(row + 2), attr);
    Done();
}

}  // extern "C"
