// The editor's key loop and its commands, on a drive opened by the caller.
//
// The editor keeps the block buffer, the view record, the sector's
// classification and two copies of the current sector: the one the keys
// change and the one as it was read. It draws through the sector editor
// library (editor/pellam.h) and acts on the command codes the library
// binds to the function keys; the keys outside the bar (cursor keys, Page
// Up/Down, typed characters, ?) are its own (HelpLines lists them).
//
// Nothing reaches the volume unless the settings allow writing, and then
// only through a command the user confirmed with Y: saving the changed
// sector, writing the boot record, undeleting a file. Those writes pass
// through the drive layer, which records each sector's old contents in
// the undo file first when recording was started on the drive.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drive/drive.h"
#include "edit/key_input.h"
#include "editor/pellam.h"
#include "hpfs/runlist.h"
#include "hpfs/sectorclass.h"

namespace edit {

struct EditorSettings {
    bool write = false;
    std::string undoFile;     // shown by the help screen
    std::string printFile;
    std::string volumeName;   // shown on the title row
    // The terminal the screen is drawn on; false in tests, which draw on
    // the model alone and take the size given to Run.
    bool terminal = false;
};

// The smallest screen the layout fits: the sector in halves.
constexpr uint16_t kMinRows = kKeyRowHalf + 2;
constexpr uint16_t kMinCols = 80;
// From this height on the whole sector is shown at once.
constexpr uint16_t kWholeRows = kKeyRowWhole + 2;

class Editor {
public:
    Editor(DriveRecord* drive, const EditorSettings& settings, ByteSource* keys);
    ~Editor();
    Editor(const Editor&) = delete;
    Editor& operator=(const Editor&) = delete;

    // Shows `startSector` and runs until the exit key (or the end of the
    // key input). `rows` x `cols`: the screen size to lay out for; the
    // terminal is asked again on every resize. Returns the exit status:
    // 0, or 1 when a write the user asked for failed.
    int Run(int32_t startSector, uint16_t rows, uint16_t cols);

    // For tests: what the editor holds.
    const ViewState& view() const { return view_; }
    const SectorClass& sectorClass() const { return class_; }
    const uint8_t* edited() const { return edited_; }
    bool Changed() const;

private:
    bool Fits() const;
    void Layout();
    void Redraw();
    void DrawTitle();
    void ShowTooSmall();
    void HandleKey(const Key& key);
    void HandleHexKey(const Key& key);
    void HandleWindowKey(const Key& key);
    void Command(uint16_t code);

    // Moving: asks first when the sector has unsaved changes.
    bool MayLeaveSector();
    void GoSector(int32_t sector, bool showSecondHalf = false);
    void AfterMove(uint32_t status, int32_t requested);
    void NextSector(int delta);
    void LoadCopies();
    void ShowHex();
    void MarkChanged();
    bool OpenWindow();
    void ShowDirEntry();
    void BackToHex();

    void EnterFileView(uint16_t code);
    void EnterDirectory();
    void OpenDirEntry();
    void DirectoryParent();
    void Save();
    void FixBoot();
    void UpdateBoot();
    void Undelete();
    void Print();
    void Help();
    void Exit();

    void Message(const std::string& text);
    bool Ask(const std::string& question);
    bool RefuseReadOnly(const char* what);
    void Beep();
    Key NextKey();

    DriveRecord* drive_;
    EditorSettings settings_;
    ByteSource* keys_;
    std::vector<uint8_t> block_;
    ViewState view_{};
    SectorClass class_{};
    std::vector<uint8_t> runStore_;
    RunList* runs_ = nullptr;
    uint8_t edited_[512] = {};
    uint8_t unchanged_[512] = {};
    uint16_t rows_ = 0, cols_ = 0;
    bool fits_ = false;
    bool halves_ = true;
    bool quit_ = false;
    int status_ = 0;
    // The directory window: the entry shown, of the dnode holding the
    // current sector.
    size_t entryIndex_ = 0;
    // The directory window a file view 2 was opened from, to go back to.
    int32_t returnDnode_ = 0;
    size_t returnEntry_ = 0;
};

// The lines of the help screen (key table), for the screen and the man page.
std::vector<std::string> HelpLines(const EditorSettings& settings);

}  // namespace edit
