/*
 * Runs an interactive full-screen sector editor on an open drive. Run loads a sector, then turns
 * keys into cursor moves, edits and commands until the user leaves. Typing changes the copy
 * edited_, while unchanged_ keeps the sector as loaded or last saved; comparing the two drives the
 * highlighting, the questions before leaving and the save. Moves go through ChangeSector and then
 * AfterMove, which refreshes both copies and redraws. Commands that write ask first and flush the
 * drive afterwards, and view_ and class_ carry the screen and sector state between all steps.
 */
#include "edit/editor.h"

#include <signal.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "drive/ruddock.h"
#include "drive/undo.h"
#include "edit/dir_entries.h"
#include "edit/options.h"
#include "edit/terminal.h"
#include "display/dumps.h"
#include "hpfs/repair.h"
#include "hpfs/sectorio.h"
#include "ondisk/layout.h"
#include "platform/doscalls.h"
#include "platform/vio.h"

namespace edit {

namespace {

constexpr uint16_t kTitleRow = 0;
constexpr uint8_t kAttrPlain = 0x07;
constexpr uint16_t kEntryRow = 6;      // "Directory" row of the directory window
constexpr uint16_t kEntryCountRow = 4;
constexpr uint32_t kFirstRunCapacity = 512;
// Compared with the capacity when a list is full, so it stops further growth; the last list made
// may be larger than this.
constexpr uint32_t kMostRuns = 1u << 22;  // a file of 2 GiB in one-sector runs
// The low byte of an undelete result word: its code; the high bits are findings.
constexpr uint32_t kResultCodeMask = 0xFF;

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Text is cut at column kMinCols, the width the layout is made for, even when the terminal is
// wider.
void Write(uint16_t row, uint16_t col, const std::string& text, uint8_t attr) {
    if (col >= kMinCols || text.empty()) return;
    size_t room = kMinCols - col;
    VioWrtCharStrAtt(text.data(), uint16_t(text.size() < room ? text.size() : room), row, col, &attr, 0);
}

std::string Number(long long n) { return std::to_string(n); }

// The name an fnode keeps: up to 15 bytes, ending at a zero byte.
std::string FnodeName(const uint8_t* fnode) {
    size_t n = fnode[12] < 15 ? fnode[12] : 15;
    std::string name(reinterpret_cast<const char*>(fnode + 13), n);
    if (auto z = name.find('\0'); z != std::string::npos) name.resize(z);
    return name;
}

// The target must have room for 260 bytes: at most 259 of the name and the closing zero.
void CopyName(char* to, const std::string& from) {
    size_t n = from.size() < 259 ? from.size() : 259;
    std::memcpy(to, from.data(), n);
    to[n] = '\0';
}

// Ending and stopping signals wait while a write and its flush are under
// way, so that a write the user confirmed is not cut in half.
class HoldSignals {
public:
    HoldSignals() {
        sigset_t set;
        sigemptyset(&set);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP}) sigaddset(&set, s);
        // The former mask is kept so that nested or earlier blocking is restored as it was, not
        // simply lifted.
        sigprocmask(SIG_BLOCK, &set, &old_);
    }
    // A signal that arrived meanwhile is delivered once the mask is back, so Ctrl+C during a save
    // takes effect after the flush, not in place of it.
    ~HoldSignals() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

private:
    sigset_t old_;
};

// The undo text is empty unless the recording was what failed, so a plain device error shows its
// number alone.
std::string WriteFailure(uint32_t rc) {
    std::string why = "error " + Number(rc);
    const char* undo = ruddock::LastUndoFailure();
    if (undo && *undo) {
        why += ": ";
        why += undo;
    }
    return why;
}

}  // namespace

Editor::Editor(DriveRecord* drive, const EditorSettings& settings, ByteSource* keys)
    : drive_(drive), settings_(settings), keys_(keys), block_(kBlockBytes, 0) {
    // The run list lives inside this byte store. Whoever assigns the store anew must set runs_ and
    // class_.fileRuns again, or both point at freed memory.
    runStore_.assign(RunListBytes(kFirstRunCapacity), 0);
    runs_ = reinterpret_cast<RunList*>(runStore_.data());
    runs_->capacity = kFirstRunCapacity;
    class_.fileRuns = runs_;
}

Editor::~Editor() = default;

// Compares contents and keeps no flag, so typing a byte's old value back makes the sector
// unchanged again.
bool Editor::Changed() const { return std::memcmp(edited_, unchanged_, 512) != 0; }

bool Editor::Fits() const { return rows_ >= kMinRows && cols_ >= kMinCols; }

// Returns the program's exit status: status_ as the last failed write left it. A later successful
// save does not reset it.
int Editor::Run(int32_t startSector, uint16_t rows, uint16_t cols) {
    rows_ = rows;
    cols_ = cols;
    Layout();
    uint32_t rc = ChangeSector(drive_, block_.data(), &view_, &class_, startSector);
    // Status 27 means the sector is outside the volume. Sector 0 is then loaded instead, so that
    // the editor starts with something to show; other errors leave the requested sector on view as
    // zeros.
    bool away = rc == 27;
    if (away) rc = ChangeSector(drive_, block_.data(), &view_, &class_, 0);
    LoadCopies();
    Redraw();
    if (fits_ && away) Message("   Sector " + Number(startSector) + " is not on the volume; showing sector 0");
    else if (fits_ && rc) Message("   Sector " + Number(class_.sector) + " could not be read (error " + Number(rc) + "): shown as zeros");

    // Stands in for the Y/N question on a screen too small to show one: the first F3 warns, the
    // second leaves. A key handled on a screen that fits clears it.
    bool leaveAsked = false;
    while (!quit_) {
        // A resize or a continue, also one that came while a question or
        // the go-to prompt was reading.
        if (settings_.terminal && TakeRedrawRequest()) {
            TerminalSize(&rows_, &cols_);
            Layout();
            Redraw();
        }
        Key key = NextKey();
        if (key.kind == KeyKind::End_) break;
        // Going round the loop again is what serves a resize: the request is taken up at its top,
        // before the next key is read.
        if (key.kind == KeyKind::Interrupted) continue;
        if (!fits_) {
            // Only leaving works on a screen too small to show anything.
            if (key.kind == KeyKind::Function && key.number == 3) {
                if (!Changed() || leaveAsked) break;
                leaveAsked = true;
                WriteTerminal("\r\n\nThe sector has changes that are not saved. Press F3 again to leave without "
                              "saving them.");
            }
            continue;
        }
        leaveAsked = false;
        HandleKey(key);
    }
    return status_;
}

// Fits the view to rows_ and cols_, so these must be set first. A terminal with fewer than
// kWholeRows rows shows half a sector at a time, 256 bytes; a taller one shows all 512. On a
// screen that is too small the old layout stays as it was, and Redraw shows a notice instead.
void Editor::Layout() {
    bool fitted = fits_;
    fits_ = Fits();
    if (!fits_) return;
    bool halves = rows_ < kWholeRows;
    // Half and view are read before SetViewLayout and put back after it, so a resize does not
    // throw the user out of the pane or structure on screen.
    uint16_t half = view_.half;
    uint32_t shown = view_.view;
    SetViewLayout(&view_, halves ? kKeyRowHalf : kKeyRowWhole, halves ? 1 : 0);
    // The half on view stays when the layout keeps halves.
    if (halves && halves_ && fitted && half == kHalfSecond) view_.half = kHalfSecond;
    view_.view = shown;
    halves_ = halves;
    vio::SetScreenSize(halves ? kMinRows : kWholeRows, kMinCols);
    if (settings_.terminal) ClearTerminal();
}

void Editor::ShowTooSmall() {
    if (!settings_.terminal) return;
    ClearTerminal();
    std::string text = "hpfs-edit needs a terminal of at least " + Number(kMinCols) + " columns and " +
                       Number(kMinRows) + " rows;\r\nthis one has " + Number(cols_) + " columns and " +
                       Number(rows_) + " rows.\r\n\nMake the window larger, or press F3 to leave.";
    WriteTerminal(text.c_str());
}

void Editor::DrawTitle() {
    std::string title = " hpfs-edit  " + settings_.volumeName;
    std::string mode = settings_.write ? "writes allowed" : "read-only";
    mode += "   ? help ";
    uint8_t attr = kAttrPlain;
    std::string blank(kMinCols, ' ');
    Write(kTitleRow, 0, blank, attr);
    // The mode text at the right has priority: a long volume name is shortened to leave one blank
    // before it.
    if (title.size() + mode.size() > kMinCols) title.resize(kMinCols - mode.size() - 1);
    Write(kTitleRow, 0, title, attr);
    Write(kTitleRow, uint16_t(kMinCols - mode.size()), mode, attr);
}

// Draws everything again from the state in memory, without moving to another sector. Unsaved
// changes survive, since edited_ is the source of what is shown.
void Editor::Redraw() {
    if (!fits_) {
        ShowTooSmall();
        return;
    }
    uint32_t shown = view_.view;
    DrawTitle();
    view_.view = kViewNone;
    // The comparison relies on the structure views being numbered without a gap from
    // kViewBootRecord to kViewDirectory. If the sector no longer has a structure, for instance
    // after its signature was edited, OpenWindow returns false and the hex view follows.
    if (shown >= kViewBootRecord && shown <= kViewDirectory) {
        if (OpenWindow()) return;
    }
    ShowHex();
    // ShowHex comes up in the hex pane; the Tab takes the user back to the text pane.
    if (shown == kViewText) Tab(&view_);
}

// Needed after each successful ChangeSector: without it edited_ would still hold the former
// sector, and a save would write those bytes to the new one.
void Editor::LoadCopies() {
    std::memcpy(edited_, SectorInBlock(block_.data(), &class_), 512);
    std::memcpy(unchanged_, edited_, 512);
}

void Editor::ShowHex() {
    int32_t before = class_.sector;
    // In a file view a hot-fixed sector is replaced by its replacement,
    // read into the edited copy: that is then the sector as it stands.
    DisplayInfo(drive_, edited_, &view_, &class_);
    // The replacement sector becomes the new baseline; otherwise its bytes would count as the
    // user's changes and leaving would raise the question about unsaved work.
    if (class_.sector != before) std::memcpy(unchanged_, edited_, 512);
    DisplayHexText(drive_, edited_, &view_);
    MarkChanged();
}

// Paints over the hex and text panes, so it has to follow DisplayHexText. Byte 300 on the second
// half has local index 44: row 2 of the pane, byte 12 in it, hence hex column 36 and text column
// 12 from the left edges.
void Editor::MarkChanged() {
    if (view_.view != kViewHex && view_.view != kViewText) return;
    uint32_t first = view_.half == kHalfSecond ? 256 : 0;
    uint32_t count = view_.half == kHalfWhole ? 512 : 256;
    uint8_t attr = kAttrChangedDefault;
    for (uint32_t i = first; i < first + count; ++i) {
        if (edited_[i] == unchanged_[i]) continue;
        uint32_t local = i - first;
        uint16_t row = uint16_t(kPaneTop + local / 16);
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", edited_[i]);
        VioWrtCharStrAtt(hex, 2, row, uint16_t(kHexPaneLeft + 3 * (local % 16)), &attr, 0);
        char c = char(edited_[i]);
        // Works on the copy c, so the byte in edited_ keeps its value.
        ExcludeChars(&c);
        VioWrtCharStrAtt(&c, 1, row, uint16_t(kTextPaneLeft + local % 16), &attr, 0);
    }
}

// Opens the structure view for the class of the current sector, the first that matches. False
// means there is none and nothing was drawn; the caller then decides between a message and the hex
// view.
bool Editor::OpenWindow() {
    void* s = edited_;
    if (class_.bootRecord) DisplayOBRWind(drive_, s, &view_, &class_);
    else if (class_.superblockSector) DisplaySuperWind(drive_, s, &view_, &class_);
    else if (class_.spareblockSector) DisplaySpareWind(drive_, s, &view_, &class_);
    else if (class_.fileFnode) DisplayFfnodeWind(drive_, s, &view_, &class_);
    else if (class_.directoryFnode) DisplayDfnodeWind(drive_, s, &view_, &class_);
    else if (class_.dnodeSector) ShowDirEntry();
    else return false;
    return true;
}

// The four sectors of the dnode holding the current sector, with the
// changes made to the current one.
static bool LoadDnode(DriveRecord* drive, const std::vector<uint8_t>& block, const ViewState& view,
                      const SectorClass& sc, const uint8_t* edited, uint8_t* dnode) {
    if (sc.sector < 0) return false;
    // Dnodes start at multiples of four sectors: sector 1027 belongs to the dnode at 1024, and its
    // bytes go to offset 3 * 512 = 1536 in the buffer.
    int32_t start = sc.sector & ~3;
    int64_t at = int64_t(start) - view.blockFirst;
    // The block in memory serves only when it holds all four sectors; otherwise they are read from
    // the drive.
    if (view.blockLoaded && at >= 0 && at + 4 <= int64_t(kBlockSectors)) {
        std::memcpy(dnode, block.data() + at * 512, 2048);
    } else if (ReadMulti(drive, uint32_t(start), 4, dnode) != 0) {
        return false;
    }
    // Laid over last, so that entries are shown with the edits that are not saved yet.
    std::memcpy(dnode + (sc.sector - start) * 512, edited, 512);
    return true;
}

void Editor::ShowDirEntry() {
    uint8_t dnode[2048];
    std::vector<EntrySpot> entries;
    bool loaded = LoadDnode(drive_, block_, view_, class_, edited_, dnode);
    if (loaded) entries = DnodeEntries(dnode);
    DisplayDirWind(drive_, edited_, &view_, &class_, entries.empty() ? 0 : 1);
    uint8_t attr = kAttrDataDefault;
    if (entries.empty()) {
        Write(kEntryRow, 9, loaded ? "No entries in this dnode" : "The dnode could not be read", attr);
        return;
    }
    // Callers may set entryIndex_ past the end: the End key sets SIZE_MAX and Down adds one
    // without a test. Both come back to the last entry here.
    if (entryIndex_ >= entries.size()) entryIndex_ = entries.size() - 1;
    const EntrySpot& e = entries[entryIndex_];
    std::string name = DirectoryName(drive_, dnode);
    // The bytes left in the dnode go along with the entry, so the display has a bound that does
    // not depend on the entry's own length.
    DisplayDirEntryWithin(dnode + e.offset, e.available, name.c_str(), kEntryRow);
    Write(kEntryCountRow, 9,
          "Entry " + Number(long(entryIndex_) + 1) + " of " + Number(long(entries.size())) +
              "   Up/Down: other entries", attr);
}

void Editor::BackToHex() {
    view_.view = kViewNone;
    ShowHex();
}

// Waits through empty reads. Interrupted and end of input are handed on, and each caller must deal
// with both or it could loop for good.
Key Editor::NextKey() {
    for (;;) {
        Key k = ReadKey(*keys_);
        if (k.kind != KeyKind::None) return k;
    }
}

void Editor::Beep() { DosBeep(1000, 60); }

// Shows one line in the message row, replacing what was there. Since a redraw uses the same row,
// callers redraw first and give the message last.
void Editor::Message(const std::string& text) {
    uint16_t row = 0, col = 0;
    VioGetCurPos(&row, &col, 0);
    // One column stays free, so the cursor does not run past the end of the row.
    std::string line = text.size() > kMinCols - 1 ? text.substr(0, kMinCols - 1) : text;
    uint8_t attr = kAttrMessage;
    std::string blank(kMinCols, ' ');
    VioWrtCharStrAtt(blank.data(), uint16_t(blank.size()), kMessageRow, 0, &attr, 0);
    VioSetCurPos(kMessageRow, 0, 0);
    // The text goes in as an argument, not as the format, because file names and volume names may
    // contain a percent sign.
    vio::Print("%s", line.c_str());
    // Back where the cursor was: on the byte being edited.
    if (view_.view == kViewHex || view_.view == kViewText) VioSetCurPos(row, col, 0);
    vio::SyncBeforeStdout();
}

// Asks a Y/N question and waits for an answer; other keys beep. Message puts the cursor back in
// the hex pane, so it is moved behind the question afterwards.
bool Editor::Ask(const std::string& question) {
    Message(question);
    VioSetCurPos(kMessageRow, uint16_t(question.size() < kMinCols - 1 ? question.size() : kMinCols - 1), 0);
    vio::SyncBeforeStdout();
    for (;;) {
        Key k = NextKey();
        // End of input counts as no, so a closed input cannot confirm a write.
        if (k.kind == KeyKind::End_ || k.kind == KeyKind::Escape) return false;
        if (k.kind == KeyKind::Interrupted) continue;  // a resize: redrawn after the answer
        if (k.kind == KeyKind::Char && (k.ch == 'y' || k.ch == 'Y')) return true;
        if (k.kind == KeyKind::Char && (k.ch == 'n' || k.ch == 'N')) return false;
        Beep();
    }
}

// True means refused, with the message already shown: the caller just returns.
bool Editor::RefuseReadOnly(const char* what) {
    if (settings_.write) return false;
    Message(std::string("   Read-only: start hpfs-edit with --write to ") + what);
    return true;
}

// To be asked before anything replaces edited_. True means that no unsaved changes remain, either
// because there were none or because the user gave them up; on false the caller must stay where it
// is.
bool Editor::MayLeaveSector() {
    if (!Changed()) return true;
    if (Ask("   Sector " + Number(class_.sector) + " has changes that are not saved. Discard them? (Y/N) ")) {
        std::memcpy(edited_, unchanged_, 512);
        return true;
    }
    Message("   The changes are kept; F2 saves them");
    return false;
}

// The common way to a disk sector. It may return without having moved, after a "no" from the user
// or for a sector outside the volume, so callers that go on must compare class_.sector with their
// target.
void Editor::GoSector(int32_t sector, bool showSecondHalf) {
    if (!MayLeaveSector()) return;
    // A jump names a disk sector: it leaves a file view.
    class_.fileView = 0;
    uint32_t rc = ChangeSector(drive_, block_.data(), &view_, &class_, sector);
    // Stepping backwards lands on the second half, so that paging up shows the bytes directly
    // before those just seen.
    if (rc != 27 && showSecondHalf && view_.half == kHalfFirst) view_.half = kHalfSecond;
    AfterMove(rc, sector);
}

// Second part of each move, given ChangeSector's status. On 27 the copies and the screen are left
// alone; any other status, a read error included, counts as having moved.
void Editor::AfterMove(uint32_t rc, int32_t requested) {
    if (rc == 27) {
        Message("   Sector " + Number(requested) + " is not on the volume");
        return;
    }
    LoadCopies();
    entryIndex_ = 0;
    // A structure window belongs to the sector just left, so the hex view comes up; the hex and
    // text panes stay as they are.
    if (view_.view != kViewHex && view_.view != kViewText) view_.view = kViewNone;
    ShowHex();
    if (rc != 0) {
        // After the description, which stays.
        std::string row = vio::RowText(kMessageRow);
        size_t end = row.find_last_not_of(' ');
        // Leaves two blanks: a description of 40 characters ends at column 39, and the error
        // starts at column 42.
        uint16_t col = uint16_t(end == std::string::npos ? 0 : end + 3);
        Write(kMessageRow, col, "read error " + Number(rc) + ": shown as zeros", kAttrMessage);
    }
}

// In a file view the step goes to the next sector of the file, which may lie anywhere on the disk;
// otherwise to the next sector of the volume.
void Editor::NextSector(int delta) {
    if (class_.fileView) {
        // Computed in 64 bits, so that one step back from index 0 gives -1 and is refused instead
        // of wrapping round to a huge index.
        int64_t index = int64_t(runs_->currentIndex) + delta;
        if (index < 0 || index >= int64_t(runs_->fileSectors)) {
            Beep();
            return;
        }
        if (!MayLeaveSector()) return;
        bool second = delta < 0 && view_.half != kHalfWhole;
        uint32_t rc = ChangeSector(drive_, block_.data(), &view_, &class_, int32_t(index));
        if (second && rc != 27) view_.half = kHalfSecond;
        AfterMove(rc, int32_t(index));
        return;
    }
    int64_t next = int64_t(class_.sector) + delta;
    // Tested before GoSector, so that at either end of the volume the user hears a beep and is not
    // first asked to discard changes for a move that cannot be made.
    if (next < INT32_MIN || next > INT32_MAX || CheckSectorRange(drive_, int32_t(next)) != 0) {
        Beep();
        return;
    }
    GoSector(int32_t(next), delta < 0 && view_.half != kHalfWhole);
}

void Editor::HandleKey(const Key& key) {
    if (key.kind == KeyKind::Function) {
        // The meaning of F1 to F12 depends on the view and the sector: the table in view_ gives
        // the command for each key, and 0 means the key has none.
        if (key.number >= 1 && key.number <= 12 && view_.keyCodes[key.number - 1]) Command(view_.keyCodes[key.number - 1]);
        return;
    }
    // In the text pane '?' is a character to type, so it goes on to the hex handler there.
    if (key.kind == KeyKind::Char && key.ch == '?' && view_.view != kViewText) {
        Help();
        return;
    }
    if (view_.view == kViewHex || view_.view == kViewText)
        HandleHexKey(key);
    else
        HandleWindowKey(key);
}

void Editor::HandleHexKey(const Key& key) {
    switch (key.kind) {
        case KeyKind::Left: Left(&view_); return;
        case KeyKind::Right: Right(&view_); return;
        case KeyKind::Up: Up(&view_); return;
        case KeyKind::Down: Down(&view_); return;
        case KeyKind::Home: Home(&view_); return;
        case KeyKind::End: End(&view_); return;
        case KeyKind::Tab:
        case KeyKind::BackTab: Tab(&view_); return;
        case KeyKind::PageDown:
            // With halves on view, a page key first turns to the other half. Ctrl skips that, and
            // a whole sector on view has no other half, so both go to the next sector.
            if (!key.ctrl && view_.half == kHalfFirst) {
                view_.half = kHalfSecond;
                DisplayHexText(drive_, edited_, &view_);
                MarkChanged();
            } else {
                NextSector(+1);
            }
            return;
        case KeyKind::PageUp:
            if (!key.ctrl && view_.half == kHalfSecond) {
                view_.half = kHalfFirst;
                DisplayHexText(drive_, edited_, &view_);
                MarkChanged();
            } else {
                NextSector(-1);
            }
            return;
        case KeyKind::Char:
            if (view_.view == kViewHex) {
                // Digits and the letters A to F are data in this pane, and the remaining
                // characters except + and - are refused with a beep.
                if (std::isxdigit(key.ch)) HexChar(std::toupper(key.ch), &view_, edited_, unchanged_);
                else if (key.ch == '+') NextSector(+1);
                else if (key.ch == '-') NextSector(-1);
                else Beep();
            } else if (key.ch >= 0x20 && key.ch < 0x7F) {
                TextChar(key.ch, &view_, edited_, unchanged_);
            } else {
                Beep();
            }
            return;
        default: return;
    }
}

void Editor::HandleWindowKey(const Key& key) {
    if (key.kind == KeyKind::Escape) {
        BackToHex();
        return;
    }
    if (view_.view == kViewDirectory) {
        size_t before = entryIndex_;
        switch (key.kind) {
            case KeyKind::Up:
            case KeyKind::PageUp:
                if (entryIndex_ > 0) --entryIndex_;
                break;
            case KeyKind::Down:
            case KeyKind::PageDown: ++entryIndex_; break;
            case KeyKind::Home: entryIndex_ = 0; break;
            // ShowDirEntry brings this back to the last entry.
            case KeyKind::End: entryIndex_ = SIZE_MAX; break;
            case KeyKind::Enter:
                // Index 8 is F9: Enter works only while that key offers to open the entry.
                if (view_.keyCodes[8] == kCommandDirFile) OpenDirEntry();
                return;
            case KeyKind::Backspace: DirectoryParent(); return;
            default: return;
        }
        ShowDirEntry();
        // Compared after ShowDirEntry has limited the index. With three entries and the last on
        // view, Down makes 3, which is cut back to 2, the same as before: a beep says there is
        // nothing further.
        if (before == entryIndex_ && key.kind != KeyKind::Home) Beep();
        return;
    }
    // Windows other than the directory have no inner position, so the page keys step through
    // sectors as + and - do.
    bool next = key.kind == KeyKind::PageDown || (key.kind == KeyKind::Char && key.ch == '+');
    bool previous = key.kind == KeyKind::PageUp || (key.kind == KeyKind::Char && key.ch == '-');
    if (next) NextSector(+1);
    if (previous) NextSector(-1);
}

void Editor::Command(uint16_t code) {
    const auto& bpb = drive_->obr.Bpb;
    uint32_t reserved = bpb.ReservedSectors;
    uint32_t perFat = bpb.SectorsPerFAT;
    // FAT volumes lie in the order reserved sectors, FATs, root directory, data. With 1 reserved
    // sector, 2 FATs of 9 sectors and 224 root entries, the second FAT is at 10, the root
    // directory at 19 and the data at 19 + 14 = 33.
    uint32_t rootDir = reserved + uint32_t(bpb.NumberOfFATs) * perFat;
    switch (code) {
        case kCommandSave: Save(); return;
        case kCommandExit: Exit(); return;
        case kCommandView:
            if (view_.view == kViewHex || view_.view == kViewText || view_.view == kViewNone) {
                if (!OpenWindow()) Message("   There is no structure view of this sector");
            } else {
                BackToHex();
            }
            return;
        case kCommandDisk:
            if (class_.fileView) class_.fileView = 0;
            BackToHex();
            return;
        case kCommandGoTo: {
            // Asked before the prompt, because ChooseSector itself moves to the sector entered.
            if (!MayLeaveSector()) return;
            uint32_t rc;
            {
                // Line input lasts for this block alone, so the terminal is back in key-by-key
                // mode before AfterMove draws or the next key is read. Without a terminal there is
                // no mode to change.
                std::unique_ptr<LineInputMode> line;
                if (settings_.terminal) line = std::make_unique<LineInputMode>();
                rc = ChooseSector(drive_, block_.data(), &view_, &class_);
            }
            if (rc == 27) {
                Message("   That sector is not on the volume");
                return;
            }
            AfterMove(rc, class_.sector);
            return;
        }
        case kCommandPartTable:
            if (!drive_->partitioned || drive_->partTableSector == 0) {
                Message("   This volume has no partition table");
                return;
            }
            GoSector(drive_->partTableSector);
            return;
        case kCommandBootRecord: GoSector(0); return;
        case kCommandRootFnode: GoSector(int32_t(drive_->rootFnode)); return;
        case kCommandDirBand: GoSector(int32_t(drive_->superblock.DirBandStart.get())); return;
        case kCommandFat1: GoSector(int32_t(reserved)); return;
        case kCommandFat2: GoSector(int32_t(reserved + perFat)); return;
        case kCommandFatRootDir: GoSector(int32_t(rootDir)); return;
        case kCommandFatData:
            // Entries take 32 bytes each and the sum is rounded up to whole sectors: 224 * 32 =
            // 7168 bytes are 14 sectors.
            GoSector(int32_t(rootDir + (uint32_t(bpb.RootEntries) * 32 + 511) / 512));
            return;
        case kCommandFile: EnterFileView(code); return;
        case kCommandDir: EnterDirectory(); return;
        case kCommandPrintFnode:
        case kCommandPrintDir: Print(); return;
        case kCommandDirFile: OpenDirEntry(); return;
        case kCommandUndelete: Undelete(); return;
        case kCommandFixBoot: FixBoot(); return;
        case kCommandUpdateBoot: UpdateBoot(); return;
        case kCommandFnodeOfFile:
        case kCommandFnodeOfFile2: {
            if (!class_.fileView || !MayLeaveSector()) return;
            // Taken before the move for use in AfterMove's message; the move itself asks for index
            // -1, the place before the file's first sector.
            int32_t fnode = int32_t(runs_->ownerFnode);
            uint32_t rc = ChangeSector(drive_, block_.data(), &view_, &class_, -1);
            AfterMove(rc, fnode);
            if (rc != 27) OpenWindow();
            return;
        }
        default: return;
    }
}

// Runs of the file whose fnode is `fnode` (read from `sector`), growing
// the list as long as it fills up.
static uint32_t CollectRuns(DriveRecord* drive, uint32_t sector, const uint8_t* fnode, std::vector<uint8_t>* store,
                            RunList** runs) {
    for (;;) {
        uint32_t rc = ListRuns(drive, sector, fnode, *runs);
        // A full list is thrown away and the walk starts again with four times the room: 512,
        // 2048, 8192 and so on. Other results, success or damage, end the loop at once.
        if (rc != kAllocListFull || (*runs)->capacity >= kMostRuns) return rc;
        uint32_t capacity = (*runs)->capacity * 4;
        // The assignment may move the store, so the old list pointer is dead from here on. The
        // next two lines renew the caller's pointer, and the caller must renew class_.fileRuns.
        store->assign(RunListBytes(capacity), 0);
        *runs = reinterpret_cast<RunList*>(store->data());
        (*runs)->capacity = capacity;
    }
}

// Shows the data of the file whose fnode is the current sector. The run list is built and checked
// first, and fileView is set last, because from then on ChangeSector takes its number as an index
// into the file.
void Editor::EnterFileView(uint16_t) {
    if (class_.sector < 0 || !MayLeaveSector()) return;
    uint8_t fnode[512];
    std::memcpy(fnode, unchanged_, 512);
    uint32_t rc = CollectRuns(drive_, uint32_t(class_.sector), fnode, &runStore_, &runs_);
    // Set before the status is looked at: even a failed walk may have moved the store.
    class_.fileRuns = runs_;
    if (rc != 0) {
        Message("   The file's runs cannot be followed: its allocation is damaged");
        return;
    }
    // Bytes 160 to 163 are the file's length, rounded up to sectors: 1025 bytes make 3. The sum is
    // done in 64 bits, so lengths near 4 GiB do not wrap to 0.
    uint64_t sectors = (uint64_t(Le32(fnode + 160)) + 511) / 512;
    if (sectors == 0) {
        Message("   The file is empty: it has no data sectors");
        return;
    }
    CopyName(runs_->name, FnodeName(fnode));
    runs_->secondName[0] = '\0';
    runs_->fileSectors = uint32_t(sectors);
    runs_->ownerFnode = uint32_t(class_.sector);
    runs_->currentIndex = 0;
    class_.fileView = 1;
    uint32_t move = ChangeSector(drive_, block_.data(), &view_, &class_, 0);
    // Without this, the sector still on view would be treated as part of a file.
    if (move == 27) class_.fileView = 0;
    AfterMove(move, 0);
}

void Editor::EnterDirectory() {
    // In a directory's fnode this field holds the sector of its top dnode.
    int32_t top = int32_t(Le32(unchanged_ + 72));
    if (CheckSectorRange(drive_, top) != 0) {
        Message("   The directory's dnode " + Number(uint32_t(top)) + " is not on the volume");
        return;
    }
    GoSector(top);
    // The user may have chosen to stay, or the sector may not be a dnode; the entries are shown
    // only when both turned out well.
    if (class_.sector == top && class_.dnodeSector) {
        entryIndex_ = 0;
        ShowDirEntry();
    }
}

void Editor::DirectoryParent() {
    uint8_t dnode[2048];
    if (!LoadDnode(drive_, block_, view_, class_, edited_, dnode)) return;
    // A top dnode's parent is its directory's fnode, any other's the
    // dnode above it.
    uint32_t parent = Le32(dnode + 12);
    // Tested as an unsigned number first, since a larger value would turn negative in the cast.
    if (parent > uint32_t(INT32_MAX) || CheckSectorRange(drive_, int32_t(parent)) != 0) {
        Message("   The dnode's parent " + Number(parent) + " is not on the volume");
        return;
    }
    GoSector(int32_t(parent));
    if (class_.sector == int32_t(parent)) OpenWindow();
}

// Opens the entry on view: a directory leads to its fnode, a file straight to its first data
// sector. The entry's fields come from disk, so the fnode's sector is checked against the volume
// before it is used.
void Editor::OpenDirEntry() {
    uint8_t dnode[2048];
    if (!LoadDnode(drive_, block_, view_, class_, edited_, dnode)) return;
    std::vector<EntrySpot> entries = DnodeEntries(dnode);
    if (entryIndex_ >= entries.size()) return;
    const EntrySpot& e = entries[entryIndex_];
    const uint8_t* entry = dnode + e.offset;
    uint8_t attributes = entry[3];
    uint32_t fnodeSector = Le32(entry + 4);
    if (fnodeSector > uint32_t(INT32_MAX) || CheckSectorRange(drive_, int32_t(fnodeSector)) != 0) {
        Message("   The entry's fnode " + Number(fnodeSector) + " is not on the volume");
        return;
    }
    if (attributes & hpfs::kAttrDirectory) {
        GoSector(int32_t(fnodeSector));
        if (class_.sector == int32_t(fnodeSector)) OpenWindow();
        return;
    }
    if (!MayLeaveSector()) return;
    uint8_t fnode[512];
    SectorClass sc{};
    sc.sector = int32_t(fnodeSector);
    // Read into a buffer of its own, so that the dnode stays on view when the entry turns out to
    // point at something else.
    if (ReadSector(drive_, &sc, fnode) != 0 || Le32(fnode) != hpfs::kFnodeSig) {
        Message("   The entry's fnode " + Number(fnodeSector) + " holds no fnode");
        return;
    }
    uint32_t rc = CollectRuns(drive_, fnodeSector, fnode, &runStore_, &runs_);
    class_.fileRuns = runs_;
    if (rc != 0) {
        Message("   The file's runs cannot be followed: its allocation is damaged");
        return;
    }
    uint64_t sectors = (uint64_t(Le32(fnode + 160)) + 511) / 512;
    if (sectors == 0) {
        Message("   The file is empty: it has no data sectors");
        return;
    }
    uint32_t nameLength = entry[30];
    // The name's length byte is limited by what is left of the dnode after the fixed part; a
    // damaged length then gives a shortened name, not a read beyond the buffer.
    uint32_t room = e.available > hpfs::kDirEntryFixed ? e.available - hpfs::kDirEntryFixed : 0;
    std::string fileName(reinterpret_cast<const char*>(entry + hpfs::kDirEntryFixed), nameLength < room ? nameLength : room);
    CopyName(runs_->name, DirectoryName(drive_, dnode));
    CopyName(runs_->secondName, fileName);
    runs_->fileSectors = uint32_t(sectors);
    runs_->ownerFnode = fnodeSector;
    runs_->currentIndex = 0;
    returnDnode_ = class_.sector;
    returnEntry_ = entryIndex_;
    // The value 2 marks a file opened from a directory, where the list carries both the
    // directory's name and the file's; 1 marks one opened from its fnode.
    class_.fileView = 2;
    uint32_t move = ChangeSector(drive_, block_.data(), &view_, &class_, 0);
    if (move == 27) class_.fileView = 0;
    AfterMove(move, 0);
}

void Editor::Save() {
    if (!Changed()) {
        Message("   The sector is unchanged: nothing to save");
        return;
    }
    if (RefuseReadOnly("save")) return;
    const int32_t target = class_.sector;
    if (!Ask("   Write the changes to sector " + Number(target) + "? (Y/N) ")) {
        Message("   Not saved: the changes are kept");
        return;
    }
    uint32_t rc;
    {
        // Write and flush share one hold, so a signal cannot end the program between them.
        HoldSignals hold;
        // A separate description is used for the write, so class_ keeps describing the sector on
        // view.
        SectorClass sc{};
        sc.sector = target;
        rc = WriteSector(drive_, &sc, edited_);
        if (rc == 0) rc = FlushDrive(drive_);
    }
    // On failure both copies stay as they are: the sector still counts as changed, and F2 can be
    // tried again.
    if (rc != 0) {
        status_ = kExitWriteFailed;
        Message("   Sector " + Number(target) + " was not saved: " + WriteFailure(rc));
        return;
    }
    std::memcpy(unchanged_, edited_, 512);
    int64_t at = int64_t(target) - view_.blockFirst;
    // The block in memory is brought up to date as well, because LoadDnode and later moves may
    // take the sector from there.
    if (view_.blockLoaded && at >= 0 && at < int64_t(kBlockSectors)) std::memcpy(block_.data() + at * 512, edited_, 512);
    // Other commands and checks work with the drive's copy of the boot record, which must match
    // the disk after sector 0 was saved.
    if (target == 0) std::memcpy(&drive_->obr, edited_, 512);
    Redraw();
    Message("   Sector " + Number(target) + " saved; its old contents are in the undo file");
}

// Repairs the boot record in edited_ and writes nothing. FixOBR works on the drive's own copy, so
// the edited bytes are put there for the call, and the result is fetched back.
void Editor::FixBoot() {
    if (class_.sector != 0) return;
    hpfs::BootRecord saved;
    std::memcpy(&saved, &drive_->obr, 512);
    std::memcpy(&drive_->obr, edited_, 512);
    int32_t r = FixOBR(drive_);
    std::memcpy(edited_, &drive_->obr, 512);
    // The drive's copy stays what the disk holds until the fix is written.
    std::memcpy(&drive_->obr, &saved, 512);
    Redraw();
    int changed = 0;
    // Counts the differences from the disk, so bytes the user typed before the repair are
    // included.
    for (int i = 0; i < 512; ++i) changed += edited_[i] != unchanged_[i];
    std::string what = changed ? "   Boot record repaired in memory: " + Number(changed) +
                                     " bytes differ; F12 UpDt writes it"
                               : "   The boot record needed no repair";
    if (r & kFixOBRReplaced) what += " (new bootstrap)";
    Message(what);
}

void Editor::UpdateBoot() {
    if (class_.sector != 0 || RefuseReadOnly("write the boot record")) return;
    if (!Ask("   Write this boot record to sector 0? (Y/N) ")) {
        Message("   Not written");
        return;
    }
    hpfs::BootRecord saved;
    std::memcpy(&saved, &drive_->obr, 512);
    // WriteOBR gets no buffer and takes the drive's copy. After a success the edited record stays
    // there; after a failure the saved one returns, so that the copy still agrees with what was
    // last known on disk.
    std::memcpy(&drive_->obr, edited_, 512);
    int32_t rc;
    {
        HoldSignals hold;
        rc = WriteOBR(drive_, 0);
        if (rc == 0) rc = int32_t(FlushDrive(drive_));
    }
    if (rc != 0) {
        std::memcpy(&drive_->obr, &saved, 512);
        status_ = kExitWriteFailed;
        Message(rc == kWriteOBRRefused ? std::string("   The system refused the boot record: not written")
                                       : "   The boot record was not written: " + WriteFailure(uint32_t(rc)));
        return;
    }
    std::memcpy(unchanged_, edited_, 512);
    // Forces the block to be read again at the next move, since it still holds the old sector 0.
    view_.blockLoaded = 0;
    Redraw();
    Message("   Boot record written; its old contents are in the undo file");
}

void Editor::Undelete() {
    if (RefuseReadOnly("undelete")) return;
    // Comes before the question and the write because the sector is loaded anew afterwards, which
    // would lose typed changes.
    if (!MayLeaveSector()) return;
    if (!Ask("   Undelete the file of fnode " + Number(class_.sector) + "? (Y/N) ")) {
        Message("   Not undeleted");
        return;
    }
    char path[260] = {};
    char name[260] = {};
    // Kept apart because class_ is handed to UndeleteFnode, and the editor has to come back to
    // this sector afterwards.
    const int32_t fnode = class_.sector;
    uint32_t rc;
    uint32_t flush = 0;
    {
        HoldSignals hold;
        rc = UndeleteFnode(drive_, edited_, &view_, &class_, path, name);
        // Done whatever rc says, since an undelete that failed halfway may already have written
        // sectors.
        flush = FlushDrive(drive_);
    }
    // An undelete can change sectors other than the fnode, so the whole block is dropped and the
    // fnode read again.
    view_.blockLoaded = 0;
    class_.fileView = 0;
    uint32_t move = ChangeSector(drive_, block_.data(), &view_, &class_, fnode);
    if (move != 27) LoadCopies();
    view_.view = kViewNone;
    Redraw();
    uint32_t code = rc & kResultCodeMask;
    // Looked at first: when the flush failed, even a result of success says nothing about what is
    // on the disk.
    if (flush != 0) {
        status_ = kExitWriteFailed;
        Message("   What the undelete wrote may not be on the disk: " + WriteFailure(flush));
    } else if (rc == kUndeleteNotAvailable) {
        Message("   Undelete is not available in this build");
    } else if (rc == kUndeleteNotDeletedFnode) {
        Message("   This fnode belongs to no deleted file");
    } else if (code == 0) {
        std::string where = std::string(path) + name;
        // The high bits are findings that may come with success: bit 30 for a new name, bit 31 for
        // dropped extended attributes.
        Message(std::string("   Undeleted as ") + where + ((rc & 0x40000000u) ? " (renamed)" : "") +
                ((rc & 0x80000000u) ? ", its extended attributes dropped" : ""));
    } else {
        if (code == 9) status_ = kExitWriteFailed;
        Message("   The file could not be undeleted (code " + Number(code) + ")");
    }
}

// Appends the screen as it stands, from the message row to the row above the keys, to the print
// file. The rows come from the screen's contents, so what is printed is the window on view with
// trailing blanks removed.
void Editor::Print() {
    FILE* f = std::fopen(settings_.printFile.c_str(), "a");
    if (!f) {
        Message("   Cannot open " + settings_.printFile + ": " + std::strerror(errno));
        return;
    }
    std::fprintf(f, "hpfs-edit %s\n", settings_.volumeName.c_str());
    for (uint16_t r = kMessageRow; r < view_.keyRow; ++r) {
        std::string line = vio::RowText(r);
        size_t end = line.find_last_not_of(' ');
        line.resize(end == std::string::npos ? 0 : end + 1);
        std::fprintf(f, "%s\n", line.c_str());
    }
    std::fputc('\n', f);
    bool ok = std::fflush(f) == 0 && !std::ferror(f);
    // The close stands first in the expression so that it happens even when the flush failed; its
    // own result counts too, as the last data may be refused there.
    ok = std::fclose(f) == 0 && ok;
    Message(ok ? "   Printed to " + settings_.printFile : "   Could not write " + settings_.printFile);
}

void Editor::Help() {
    uint32_t shown = view_.view;
    ClearDataWindow(&view_);
    std::vector<std::string> lines = HelpLines(settings_);
    uint8_t attr = kAttrDataDefault;
    // A blank row under the message line, as above the hex view's header.
    uint16_t row = uint16_t(kDataFirstRow + 1);
    const uint16_t last = uint16_t(view_.keyRow - 1);
    // Two columns of keys, then the full-width lines (marked by a leading
    // '|' in the list) below them.
    std::vector<std::string> keys, wide;
    // A leading '|' is a mark for this split and is taken off before the line is drawn.
    for (const std::string& l : lines) (l.rfind("|", 0) == 0 ? wide : keys).push_back(l.rfind("|", 0) == 0 ? l.substr(1) : l);
    // An odd count gives the left column one more: 27 keys make 14 and 13. Rows that do not fit
    // above the key row are left out.
    size_t perColumn = (keys.size() + 1) / 2;
    for (size_t i = 0; i < perColumn && row + i <= last; ++i) {
        Write(uint16_t(row + i), 1, keys[i], attr);
        if (i + perColumn < keys.size()) Write(uint16_t(row + i), 41, keys[i + perColumn], attr);
    }
    row = uint16_t(row + perColumn);
    for (const std::string& w : wide) {
        if (row > last) break;
        Write(row++, 1, w, attr);
    }
    Message("   The keys of hpfs-edit; any key goes back");
    VioSetCurPos(kMessageRow, 0, 0);
    for (;;) {
        Key k = NextKey();
        // A resize closes the help, since its layout no longer fits; other interruptions keep it
        // open.
        if (k.kind == KeyKind::Interrupted) {
            if (settings_.terminal && TakeRedrawRequest()) {
                TerminalSize(&rows_, &cols_);
                Layout();
                break;
            }
            continue;
        }
        break;
    }
    // ClearDataWindow is given the view state, so the view noted at the start is put back for
    // Redraw to return to. The key that closed the help is used up and does nothing else.
    view_.view = shown;
    Redraw();
}

void Editor::Exit() {
    if (Changed() &&
        !Ask("   Sector " + Number(class_.sector) + " has changes that are not saved. Leave without saving? (Y/N) ")) {
        Message("   The changes are kept; F2 saves them");
        return;
    }
    // Run's loop sees this after the current key is done and returns status_; the changes are
    // simply left behind.
    quit_ = true;
}

std::vector<std::string> HelpLines(const EditorSettings& s) {
    std::vector<std::string> l = {
        "F2  Save the changed sector",
        "F3  Exit",
        "F4  View: hex, or the structure",
        "F5  Disk: leave the file view",
        "F6  GoTo a sector (in a file: index)",
        "F7  Partition table",
        "F8  Boot record",
        "F9  Root fnode, FAT 1, File, Dir, Fix",
        "F10 Directory band, FAT 2",
        "F11 FAT root directory, Undelete",
        "F12 Print, Data, Fnode, Update",
        "Esc then 1..9 0 - =  F1..F12",
        "Ctrl+C  leave now, nothing saved",
        "Ctrl+Z  suspend (fg resumes)",
        "Arrows Home End  move the cursor",
        "Tab  hex pane / text pane",
        "0-9 A-F  type a digit (hex pane)",
        "characters  type them (text pane)",
        "PgDn PgUp  other half, next sector",
        "Ctrl+PgDn Ctrl+PgUp  next, previous",
        "+ -  next, previous sector",
        "Up Down  other entry (directory)",
        "Enter  open the entry (directory)",
        "Backspace  its fnode (directory)",
        "Esc  from a structure to hex",
        "?  this help (not in the text pane)",
        "Changed bytes are shown in cyan",
    };
    // These lines depend on the settings, so the list is built anew for each call.
    l.push_back(std::string("|Mode: ") +
                (s.write ? "writes allowed: F2 and the boot record and undelete keys ask Y/N first"
                         : "read-only (start with --write to save)"));
    l.push_back("|Undo file: " + s.undoFile);
    l.push_back("|Print file: " + s.printFile);
    return l;
}

}  // namespace edit
