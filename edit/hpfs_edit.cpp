// hpfs-edit: a full-screen sector editor for HPFS and FAT volumes.
//
//   hpfs-edit [-w] [-u FILE] [-P FILE] [-s N] [--partition N] IMAGE-OR-DEVICE
//   hpfs-edit --apply-undo FILE [--partition N] IMAGE-OR-DEVICE
//
// Shows any sector of the volume in hex and as text with what it is,
// follows the volume's structures (boot record, superblock, fnodes,
// directories, files, the FAT), and changes bytes in memory. The volume is
// opened read-only unless --write is given; even then a changed sector is
// written only by the save key after a yes/no question, and its old
// contents go to the undo file first, which --apply-undo puts back. The
// command line is parsed in edit/options.cpp, the keys in edit/editor.cpp.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cmdline/options.h"
#include "drive/drive_facts.h"
#include "drive/ruddock.h"
#include "drive/undo.h"
#include "drive/volume_check.h"
#include "edit/editor.h"
#include "edit/key_input.h"
#include "edit/options.h"
#include "edit/terminal.h"
#include "platform/drivetable.h"
#include "platform/standard_streams.h"
#include "platform/vio.h"

namespace {

constexpr char kProgram[] = "hpfs-edit";
constexpr char kLetter = 'C';

DriveRecord g_drive;

int UsageError(const std::string& why) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram, why.c_str(), kProgram);
    return edit::kExitUsage;
}

// A file name as the help screen shows it: absolute, so the user finds it.
std::string Absolute(const std::string& name) {
    if (name.empty() || name[0] == '/') return name;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return name;
    std::string dir = cwd;
    if (dir != "/") dir += '/';
    return dir + name;
}

int ApplyUndo(const edit::EditCommand& cmd) {
    std::string image = cmd.target;
    if (cmd.boundLetter) image = platform::FindDrive(cmd.boundLetter)->path;
    // The sectors go back where the file says they belong; a --partition
    // naming another place is a mistake to point out, not to pass over.
    if (cmd.partition) {
        ruddock::UndoFileInfo info;
        std::string why;
        if (ruddock::ReadUndoFile(cmd.applyUndo, &info, &why) == 0 && !info.runs.empty()) {
            const ruddock::UndoVolume& v = info.runs.back().volume;
            if (v.partition != cmd.partition && v.boundPartition != cmd.partition) {
                std::string where = "the whole of ";
                if (v.partition) {
                    where = "partition ";
                    where += std::to_string(v.partition);
                    where += " of ";
                }
                where += v.path;
                std::fprintf(stderr, "%s: %s: nothing was put back: its sectors belong to %s, not to partition %d\n",
                             kProgram, cmd.applyUndo.c_str(), where.c_str(), cmd.partition);
                return edit::kExitWriteFailed;
            }
        }
    }
    ruddock::UndoReport report;
    uint32_t rc = ruddock::ApplyUndoFile(cmd.applyUndo, image, kLetter, &report);
    for (const std::string& f : report.failures) std::fprintf(stderr, "%s: %s\n", kProgram, f.c_str());
    if (!report.refused.empty()) {
        std::fprintf(stderr, "%s: %s: nothing was put back: %s\n", kProgram, cmd.applyUndo.c_str(),
                     report.refused.c_str());
        return edit::kExitWriteFailed;
    }
    if (rc != 0) {
        std::fprintf(stderr, "%s: %s: %llu of %llu sectors put back (error %u)\n", kProgram, cmd.applyUndo.c_str(),
                     (unsigned long long)report.restored, (unsigned long long)report.sectors, rc);
        return edit::kExitWriteFailed;
    }
    std::printf("%s: %llu sectors of %llu runs put back on %s\n", kProgram, (unsigned long long)report.restored,
                (unsigned long long)report.runs, image.c_str());
    return edit::kExitOk;
}

int OpenFailure(const std::string& target, uint32_t rc) {
    const char* why = ruddock::LastOpenFailure();
    if (why && *why)
        std::fprintf(stderr, "%s: %s: cannot open: %s\n", kProgram, target.c_str(), why);
    else
        std::fprintf(stderr, "%s: %s: cannot open (error %u)\n", kProgram, target.c_str(), rc);
    return edit::kExitCannotOpen;
}

}  // namespace

int main(int argc, char** argv) {
    if (!platform::SecureStandardStreams()) return platform::kExitNoStandardStreams;
    switch (platform::ParseDriveOptions(&argc, &argv)) {
        case platform::ParseResult::Help: std::printf("%s", edit::EditUsage().c_str()); return edit::kExitOk;
        case platform::ParseResult::Error: return platform::kExitBadDriveOption;
        case platform::ParseResult::Ok: break;
    }
    edit::EditCommand cmd;
    std::string why;
    if (edit::ParseEditCommand(argc, argv, &cmd, &why) != edit::kExitOk) return UsageError(why);
    switch (cmd.action) {
        case edit::EditCommand::Action::Help: std::printf("%s", edit::EditUsage().c_str()); return edit::kExitOk;
        case edit::EditCommand::Action::Version: std::printf("%s %s\n", kProgram, cmdline::kVersion); return edit::kExitOk;
        case edit::EditCommand::Action::ApplyUndo: return ApplyUndo(cmd);
        case edit::EditCommand::Action::Edit: break;
    }
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        std::fprintf(stderr, "%s: the editor needs a terminal for its input and output\n", kProgram);
        return edit::kExitNoTerminal;
    }

    char letter = kLetter;
    std::string shown = cmd.target;
    if (cmd.boundLetter) {
        letter = cmd.boundLetter;
        shown = std::string(1, letter) + ": (" + platform::FindDrive(letter)->path + ")";
    } else {
        platform::DriveBinding binding;
        binding.letter = kLetter;
        binding.path = cmd.target;
        binding.partition = cmd.partition;
        platform::BindDrive(binding);
        if (cmd.partition) shown += " partition " + std::to_string(cmd.partition);
    }

    ClearDriveRecord(&g_drive);
    g_drive.letter = letter;
    g_drive.openMode = cmd.write ? kOpenModeExclusive : kOpenModeReadOnly;
    if (uint32_t rc = OpenDrive(&g_drive); rc != 0) return OpenFailure(shown, rc);

    edit::EditorSettings settings;
    settings.write = cmd.write;
    settings.undoFile = Absolute(cmd.undoFile.empty() ? edit::kDefaultUndoFile : cmd.undoFile);
    settings.printFile = Absolute(cmd.printFile.empty() ? edit::kDefaultPrintFile : cmd.printFile);
    settings.volumeName = shown;
    settings.terminal = true;

    if (cmd.write) {
        // Writing is decided here, before anything is shown: the volume
        // must not be in use, and the undo file must be there to take the
        // old contents of every sector that is going to be written.
        if (LockDrive(&g_drive) != 0) {
            const char* lock = ruddock::LastLockFailure();
            std::fprintf(stderr, "%s: %s: cannot be written: %s\n", kProgram, shown.c_str(),
                         lock && *lock ? lock : "it is in use");
            CloseDrive(&g_drive);
            return edit::kExitCannotOpen;
        }
        g_drive.keepLocked = 1;
        if (uint32_t rc = ruddock::StartUndo(&g_drive, settings.undoFile); rc != 0) {
            std::fprintf(stderr, "%s: %s: cannot keep the undo file: %s (error %u); nothing was written\n", kProgram,
                         settings.undoFile.c_str(), ruddock::LastUndoFailure(), rc);
            CloseDrive(&g_drive);
            return edit::kExitWriteFailed;
        }
    }

    volcheck::ClassifyVolume(&g_drive);

    if (!edit::EnterTerminal(STDIN_FILENO, STDOUT_FILENO)) {
        std::fprintf(stderr, "%s: the terminal cannot be set up for single keys\n", kProgram);
        CloseDrive(&g_drive);
        return edit::kExitNoTerminal;
    }
    edit::InstallTerminalHandlers();
    uint16_t rows = 0, cols = 0;
    edit::TerminalSize(&rows, &cols);
    edit::FdByteSource keys(STDIN_FILENO);
    int status;
    {
        edit::Editor editor(&g_drive, settings, &keys);
        status = editor.Run(cmd.startGiven ? cmd.startSector : 0, rows, cols);
    }
    // The screen's last output goes to the editor's screen; nothing of it
    // may reach the shell's.
    vio::Flush();
    vio::UseModelOnly(true);
    edit::LeaveTerminal();

    if (cmd.write) {
        if (uint32_t rc = ruddock::StopUndo(&g_drive); rc != 0) {
            std::fprintf(stderr, "%s: %s: the end of the undo file could not be written (error %u); what it holds "
                                 "still puts the sectors back\n",
                         kProgram, settings.undoFile.c_str(), rc);
        }
    }
    if (uint32_t rc = CloseDrive(&g_drive); rc != 0) {
        std::fprintf(stderr, "%s: %s: what was written may not have reached the disk (error %u)\n", kProgram,
                     shown.c_str(), rc);
        status = edit::kExitWriteFailed;
    }
    return status;
}
