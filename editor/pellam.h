// Pellam: the screen work of a full-screen sector editor for HPFS and FAT
// volumes. An editor program owns the drive record, a block buffer of 16
// sectors (kBlockBytes), a ViewState and a SectorClass; it reads the keys
// and calls these functions to move to another sector, draw it in hex and
// as text, describe it, move the cursor and edit bytes, and show the sector
// decoded as the structure it holds. The command codes bound to the
// function keys (ViewState::keyCodes) are the program's to act on.
//
// Nothing here writes to the volume, with one exception the program asks
// for by name: UndeleteFnode. Saving an edited sector, fixing or updating
// the boot record are the program's own calls (WriteSector, FixOBR,
// WriteOBR of Tavrel).
//
// Screen (80 columns; rows the library does not name are left alone):
//   row 2                 message line: the sector description or a prompt,
//                         cleared in 0x07
//   rows 3..keyRow-1      data window, cleared in 0x1E
//   row 4                 hex view: the column header from column 8
//   rows 6..21 / 6..37    hex view: line labels at labelColumn, hex pane
//                         columns 8..54, text pane columns 60..75 (16
//                         lines when the sector is shown in halves, 32 whole)
//   keyRow, keyRow+1      function-key bar: six 8-character cells a row at
//                         columns 3, 18, 31, 44, 57, 70 (F1..F6, F7..F12)
// All drawing goes through the video services of platform/vio.h; the
// message line through vio::Print at the cursor.
#pragma once

#include <cstddef>
#include <cstdint>

#include "drive/drive.h"
#include "hpfs/runlist.h"
#include "hpfs/sectorclass.h"

// What the data window shows (ViewState::view).
constexpr uint32_t kViewNone = 0;
constexpr uint32_t kViewHex = 1;    // hex view, cursor in the hex pane
constexpr uint32_t kViewText = 2;   // hex view, cursor in the text pane
constexpr uint32_t kViewBootRecord = 3;
constexpr uint32_t kViewSuperblock = 4;
constexpr uint32_t kViewSpareblock = 5;
constexpr uint32_t kViewFileFnode = 6;
constexpr uint32_t kViewDirFnode = 7;
constexpr uint32_t kViewDirectory = 8;

// ViewState::half.
constexpr uint16_t kHalfWhole = 0;
constexpr uint16_t kHalfFirst = 1;
constexpr uint16_t kHalfSecond = 2;

// The block buffer: the 16 sectors of the aligned block holding the
// current sector (its number with the low four bits cleared, also below 0).
constexpr uint32_t kBlockSectors = 16;
constexpr size_t kBlockBytes = kBlockSectors * 512;

// Screen geometry.
constexpr uint16_t kMessageRow = 2;
constexpr uint16_t kDataFirstRow = 3;
constexpr uint16_t kHeaderRow = 4;
constexpr uint16_t kPaneTop = 6;
constexpr uint16_t kPaneBottomWhole = 37;
constexpr uint16_t kPaneBottomHalf = 21;
constexpr uint16_t kHexPaneLeft = 8, kHexPaneRight = 54;
constexpr uint16_t kTextPaneLeft = 60, kTextPaneRight = 75;
constexpr uint16_t kKeyCellWidth = 8;
// The first key-bar row that leaves the panes their rows: a whole sector
// needs a 40-row screen, halves 24 rows.
constexpr uint16_t kKeyRowWhole = 38;
constexpr uint16_t kKeyRowHalf = 22;

// Command codes of the function keys (ViewState::keyCodes); 0 = the key
// does nothing.
constexpr uint16_t kCommandNone = 0;
constexpr uint16_t kCommandSave = 2;          // "F2 Save "
constexpr uint16_t kCommandExit = 3;          // "F3 Exit "
constexpr uint16_t kCommandView = 4;          // "F4 View "
constexpr uint16_t kCommandDisk = 5;          // "F5 Disk "
constexpr uint16_t kCommandGoTo = 6;          // "F6 GoTo "
constexpr uint16_t kCommandPartTable = 7;     // "F7 PTbl "
constexpr uint16_t kCommandBootRecord = 8;    // "F8 OBR  "
constexpr uint16_t kCommandRootFnode = 9;     // "F9 RtFn "  (HPFS)
constexpr uint16_t kCommandFatRootDir = 10;   // "F11 RtDr"  (FAT)
constexpr uint16_t kCommandFat1 = 11;         // "F9 FAT1 "  (FAT)
constexpr uint16_t kCommandFat2 = 12;         // "F10 FAT2"  (FAT)
constexpr uint16_t kCommandDirBand = 13;      // "F10 Dirs"  (HPFS)
constexpr uint16_t kCommandFile = 14;         // "F9 File "  (a file fnode: its data)
constexpr uint16_t kCommandDir = 15;          // "F9 Dir  "  (a directory fnode: its dnode)
constexpr uint16_t kCommandPrintFnode = 16;   // "F12 Prnt"  (an fnode)
constexpr uint16_t kCommandPrintDir = 17;     // "F12 Prnt"  (a directory sector)
constexpr uint16_t kCommandDirFile = 18;      // "F9 File "  (from a directory entry)
constexpr uint16_t kCommandUndelete = 19;     // "F11 Uner"  (a file fnode not in use)
constexpr uint16_t kCommandFixBoot = 21;      // "F9 Fix  "  (boot record window)
constexpr uint16_t kCommandUpdateBoot = 24;   // "F12 UpDt"  (boot record window)
constexpr uint16_t kCommandFatData = 28;      // "F12 Data"  (FAT)
constexpr uint16_t kCommandFnodeOfFile = 29;  // "F12 Fnod"  (file view 1)
constexpr uint16_t kCommandFnodeOfFile2 = 30; // "F12 Fnod"  (file view 2)

// Default attributes (SetAttr changes them for the whole process).
constexpr uint8_t kAttrMessage = 0x07;       // message line fill, fixed
constexpr uint8_t kAttrWindow = 0x1E;        // data window fill, fixed
constexpr uint8_t kAttrSpareDefault = 0x30;  // kept, drawn with by nothing
constexpr uint8_t kAttrDataDefault = 0x1E;   // header, labels, panes, windows
constexpr uint8_t kAttrChangedDefault = 0x1B;   // a byte that differs from the unchanged copy
constexpr uint8_t kAttrKeyOnDefault = 0x30;     // enabled function key
constexpr uint8_t kAttrKeyOffDefault = 0x38;    // disabled function key

// The view record. The fields up to keyCodes are the editor's shared
// record in their fixed order; the program sets lastRow, lastOffset,
// keyRow, half and labelColumn for the screen in use (SetViewLayout does
// it in one call) and switches `half` between 1 and 2 itself.
struct ViewState {
    uint32_t view;          // kView*
    uint32_t offset;        // byte under the cursor, 0..511
    uint16_t paneLeft, paneTop, paneRight, paneBottom;  // active pane
    uint16_t cursorX, cursorY;  // cursor inside the active pane
    uint16_t lastRow;       // last pane row: 15 in halves, 31 whole
    uint16_t lastOffset;    // last local offset: 255 in halves, 511 whole
    uint16_t otherLeft, otherTop, otherRight, otherBottom;  // the other pane
    uint16_t keyRow;        // first of the two key-bar rows
    uint16_t half;          // kHalf*
    uint16_t labelColumn;   // column of the two-digit line labels
    uint16_t keyCodes[12];  // command code of F1..F12, 0 disabled

    // The block the buffer holds, kept by ChangeSector: blockLoaded 0 means
    // the buffer holds no block yet, so the next ChangeSector reads one
    // even within the current block. A zeroed record starts so; a program
    // sets blockLoaded to 0 after anything wrote to the volume behind the
    // buffer (an undelete, a boot record repair) to have it read again.
    int32_t blockFirst;
    uint32_t blockLoaded;
};
static_assert(offsetof(ViewState, offset) == 4);
static_assert(offsetof(ViewState, paneLeft) == 8);
static_assert(offsetof(ViewState, cursorX) == 16);
static_assert(offsetof(ViewState, lastRow) == 20);
static_assert(offsetof(ViewState, otherLeft) == 24);
static_assert(offsetof(ViewState, keyRow) == 32);
static_assert(offsetof(ViewState, labelColumn) == 36);
static_assert(offsetof(ViewState, keyCodes) == 38);
static_assert(offsetof(ViewState, blockFirst) == 64);

// Statuses of UndeleteFnode of its own, none of which Unerase's result word
// ever has in its low byte (Unerase: 0, 4, 6, 7, 8, 9, 87 and the lock's
// 6, 32, 108).
constexpr uint32_t kUndeleteNotAvailable = 1;     // this build has no undelete
constexpr uint32_t kUndeleteNotDeletedFnode = 2;  // the sector is no deleted file fnode
constexpr uint32_t kUndeleteNoMemory = 3;         // the run list or bitmap copy could not be had

extern "C" {

// --- View and navigation -------------------------------------------------

// Moves to sector `requested` (signed; below 0 lies before the volume).
// In a file view (class->fileView != 0) `requested` is a sector index of
// the file (class->fileRuns): -1 goes back to the file's fnode and leaves
// the file view; an index outside the file or its runs keeps the current
// sector. A number that is no sector of the volume: 27 (message line
// cleared, nothing else changed). A sector outside the block in the
// buffer reads its whole aligned block, sector by sector when one read of
// the 16 fails (unreadable ones zeroed); the result is then the read
// status of the requested sector, and the move happens all the same.
// Clears the message line and puts the cursor on row 2; `half` 2 becomes 1.
uint32_t ChangeSector(DriveRecord* drive, void* block, ViewState* view, SectorClass* sectorClass,
                      int32_t requested);

// Prompts "   Enter sector number  " on the message line, reads a line of
// standard input (keys::ReadLine), converts it as strtol with base 0 (an
// empty line: the current sector) and calls ChangeSector.
uint32_t ChooseSector(DriveRecord* drive, void* block, ViewState* view, SectorClass* sectorClass);

// The current sector's 512 bytes inside the block buffer.
void* SectorInBlock(void* block, const SectorClass* sectorClass);

// Draws the hex view of `sector` (512 bytes): from another view the frame
// (window cleared, header, labels) first, then both panes in the data
// attribute; the cursor goes to the top-left of the active pane, offset 0
// (256 in the second half). `drive` is not used. Always 0.
uint32_t DisplayHexText(DriveRecord* drive, const void* sector, ViewState* view);

// Fills rows 3..keyRow-1 with blanks in 0x1E; view becomes 0.
void ClearDataWindow(ViewState* view);

// The five attributes: spare, data, changed byte, enabled key, disabled key.
void SetAttr(uint8_t spare, uint8_t data, uint8_t changed, uint8_t keyOn, uint8_t keyOff);

// The pane rectangles: SetHexPane makes the hex pane active (view 1),
// SetTextPane the text pane (view 2); bottoms 21 in halves, 37 whole.
void SetHexPane(ViewState* view);
void SetTextPane(ViewState* view);

// The fields a program sets for its screen, in one call: whole sector
// (halves = 0: lastRow 31, lastOffset 511, half 0) or halves (lastRow 15,
// lastOffset 255, half 1), the key bar at `keyRow`, labels at column 4.
void SetViewLayout(ViewState* view, uint16_t keyRow, uint32_t halves);

// --- Cursor and editing (the hex view) -----------------------------------

// Moves within the half shown; a refused move changes nothing. Tab
// switches panes on the same byte (only in views 1 and 2).
void Left(ViewState* view);
void Right(ViewState* view);
void Up(ViewState* view);
void Down(ViewState* view);
void Home(ViewState* view);
void End(ViewState* view);
void Tab(ViewState* view);

// Changes the digit under the cursor of the byte at `offset` in `edited`
// (key '0'..'9' or 'A'..'F'), redraws the byte in both panes (in the
// changed-byte attribute while it differs from `unchanged`), then Right.
// Both buffers are the caller's 512-byte sector copies. A key that is no
// hex digit changes nothing.
void HexChar(int key, ViewState* view, void* edited, const void* unchanged);
// The same with the byte replaced by `character` (any value), for the text pane.
void TextChar(int character, ViewState* view, void* edited, const void* unchanged);

// --- Structure windows ---------------------------------------------------

// Each clears the data window, sets `view`, calls DisplayInfo, draws the
// structure at column 2, row 5 in the data attribute and rebinds F9..F12
// for the window. The sector is shown as the structure named whatever it
// holds.
void DisplayOBRWind(DriveRecord* drive, void* sector, ViewState* view, SectorClass* sectorClass);
void DisplaySuperWind(DriveRecord* drive, void* sector, ViewState* view, SectorClass* sectorClass);
void DisplaySpareWind(DriveRecord* drive, void* sector, ViewState* view, SectorClass* sectorClass);
void DisplayFfnodeWind(DriveRecord* drive, void* sector, ViewState* view, SectorClass* sectorClass);
void DisplayDfnodeWind(DriveRecord* drive, void* sector, ViewState* view, SectorClass* sectorClass);
// The directory window draws no entry itself (DisplayDirEntry does);
// `entryAvailable` nonzero binds F9 "F9 File " (code 18).
void DisplayDirWind(DriveRecord* drive, void* sector, ViewState* view, SectorClass* sectorClass,
                    uint32_t entryAvailable);

// "Directory" at (row, 9), the directory name at (row, 25), then the entry
// (DisplayDir) from column 3, row + 2. `entry` must hold the whole entry.
void DisplayDirEntry(const void* entry, const char* directoryName, uint16_t row);
// The same for an entry of which only `available` bytes may be read (an
// entry found inside a dnode whose lengths cannot be trusted).
void DisplayDirEntryWithin(const void* entry, uint32_t available, const char* directoryName, uint16_t row);

// --- Description and key bar ---------------------------------------------

// Classifies the current sector (WhatIsIt), writes its description on the
// message line and rebuilds the whole key bar and keyCodes. In file view 1
// a hot-fixed sector is replaced by its replacement, which is read into
// `sector` (512 bytes) and becomes class->sector. Cursor: row 2, or the
// active pane's top-left in views 1 and 2 (offset reset).
void DisplayInfo(DriveRecord* drive, void* sector, ViewState* view, SectorClass* sectorClass);

// --- Undelete (writes to the volume) --------------------------------------

// Brings back the deleted file whose fnode is the current sector
// (`sector` its 512 bytes, changed in place as Unerase restores it).
// `path` and `name` (260 bytes each) receive the directory and the name it
// came back under. Result: Unerase's result word (0 undeleted, low byte
// its code, bits 0x40000000 renamed, 0x80000000 attributes dropped), or
// kUndeleteNotAvailable, kUndeleteNotDeletedFnode, kUndeleteNoMemory.
// The block buffer is stale afterwards (view->blockLoaded is cleared).
uint32_t UndeleteFnode(DriveRecord* drive, void* sector, ViewState* view, SectorClass* sectorClass,
                       char* path, char* name);

}  // extern "C"
