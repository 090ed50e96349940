// The undelete key on the hand-laid volume: the deleted file comes back
// into its directory, the volume checks sound afterwards and the editor
// describes the fnode as in use; any other sector is refused untouched.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "editor/pellam.h"
#include "hpfs/tavrel.h"
#include "tests/editor/editor_volume.h"
#include "tests/editor/screen_cells.h"
#include "tests/support/drive_fixture.h"

using namespace editortest;

namespace {

std::vector<char> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

struct Editor {
    DriveRecord* d;
    std::vector<uint8_t> block = std::vector<uint8_t>(kBlockBytes, 0);
    ViewState v{};
    SectorClass c{};
    explicit Editor(DriveRecord* drive) : d(drive) {
        FreshScreen(25);
        SetViewLayout(&v, 23, 1);
    }
    uint8_t* Data() { return static_cast<uint8_t*>(SectorInBlock(block.data(), &c)); }
};

TEST(EditorUndelete, TheDeletedFileComesBack) {
    EditorVolume volume;
    std::string path;
    {
        readtest::Opened opened(volume, {}, 'R');
        path = opened.path();
        Editor e(opened.drive());
        ASSERT_EQ(ChangeSector(e.d, e.block.data(), &e.v, &e.c, int32_t(EditorVolume::kDeleted)), 0u);
        DisplayHexText(e.d, e.Data(), &e.v);
        DisplayInfo(e.d, e.Data(), &e.v, &e.c);
        ASSERT_EQ(e.v.keyCodes[10], kCommandUndelete);
        std::vector<uint8_t> edited(e.Data(), e.Data() + 512);
        char dir[260], name[260];
        EXPECT_EQ(UndeleteFnode(e.d, edited.data(), &e.v, &e.c, dir, name), 0u);
        EXPECT_STREQ(dir, "\\");
        EXPECT_STREQ(name, "gone.txt");
        EXPECT_EQ(e.v.blockLoaded, 0u);
        // The next move reads the block again and shows the fnode in use.
        ASSERT_EQ(ChangeSector(e.d, e.block.data(), &e.v, &e.c, int32_t(EditorVolume::kDeleted)), 0u);
        DisplayInfo(e.d, e.Data(), &e.v, &e.c);
        EXPECT_EQ(Trimmed(kMessageRow), "   Drive R:  Sector 10600           File Fnode");
        EXPECT_EQ(e.v.keyCodes[8], kCommandFile);
    }
    // Opened afresh, the volume checks sound and the file is in the root,
    // with the fnode and the size it had.
    DriveRecord d{};
    ASSERT_EQ(testsupport::BindAndOpen(&d, 'S', path, "part=1"), 0u);
    EXPECT_EQ(CheckHPFS(&d), 0u);
    auto record = std::make_unique<FileRecord>();
    EXPECT_EQ(FindFile(&d, record.get(), "S:\\", "gone.txt", 0), 0u);
    EXPECT_EQ(record->fnodeSector, EditorVolume::kDeleted);
    EXPECT_EQ(record->size, 100u);
    CloseDrive(&d);
}

TEST(EditorUndelete, AnythingElseIsRefusedUntouched) {
    EditorVolume volume;
    readtest::Opened opened(volume, {}, 'R');
    const std::vector<char> before = FileBytes(opened.path());
    Editor e(opened.drive());
    char dir[260] = "x", name[260] = "y";
    for (int32_t s : {int32_t(volume.one), 16, 0, int32_t(EditorVolume::kRootFnode), int32_t(EditorVolume::kManyDnode), -63,
                      15000}) {
        ASSERT_EQ(ChangeSector(e.d, e.block.data(), &e.v, &e.c, s), 0u);
        std::vector<uint8_t> edited(e.Data(), e.Data() + 512);
        EXPECT_EQ(UndeleteFnode(e.d, edited.data(), &e.v, &e.c, dir, name), kUndeleteNotDeletedFnode) << s;
        EXPECT_STREQ(dir, "");
    }
    EXPECT_EQ(UndeleteFnode(e.d, nullptr, &e.v, &e.c, dir, name), kUndeleteNotDeletedFnode);
    EXPECT_EQ(FileBytes(opened.path()), before);
}

}  // namespace
