// The bootstraps FixOBR lays into a boot record, and where they go.
//
// The code pieces are assembled from boot_through.asm and sysinstx_stub.asm
// at build time; the jump and the messages are constant data here. A
// replaced bootstrap always occupies the sector like this:
//
//   bootstrap       0x00..0x02  0x50..0xFF     0x100..0x13F  0x140..0x17F  0x180..0x1FB
//   boot-through    jump        boot-through   message B     message C     zero
//   SYSINSTX stub   jump        stub           message A     zero          zero
//
// Bytes 3..0x4F (parameter block and file-system fields) and 0x1FC..0x1FF
// (format mark and BIOS signature) are never touched.
#pragma once

#include <cstdint>

#include "ondisk/layout.h"

namespace hpfs::boot {

constexpr uint32_t kJumpSize = 3;
constexpr uint32_t kCodeOffset = 0x50;
constexpr uint32_t kCodePieceSize = 176;
constexpr uint32_t kBootThroughCodeSize = 124;
constexpr uint32_t kSysinstxStubCodeSize = 40;
constexpr uint32_t kFirstMessageOffset = 0x100;
constexpr uint32_t kSecondMessageOffset = 0x140;
constexpr uint32_t kMessageSize = 64;
constexpr uint32_t kZeroOffset = 0x180;
constexpr uint32_t kZeroEnd = 0x1FC;  // first byte left alone

enum class Bootstrap {
    BootThrough,   // a diskette: show message C and boot the first hard disk
    SysinstxStub,  // a partition without a loader: show message A and stop
};

// Lays the jump, code, messages and zero fill of `which` into `obr`.
void InstallBootstrap(BootRecord* obr, Bootstrap which);

// The jump every replaced bootstrap starts with (EB 4E 90, to 0x50).
extern const uint8_t kJump[kJumpSize];

}  // namespace hpfs::boot
