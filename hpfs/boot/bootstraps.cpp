/*
 * Replaces the bootstrap in a boot record held in memory, leaving the fields between the jump and
 * the code, and the format mark after the zero fill, as they were. InstallBootstrap lays down the
 * jump, blanks the message and fill area, then copies one of two prebuilt code pieces and its
 * messages. The compile-time checks tie piece sizes and offsets together, so the copies need no
 * bounds tests at run time.
 */
#include "hpfs/boot/bootstraps.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "hpfs_boot/boot_through.h"
#include "hpfs_boot/sysinstx_stub.h"

namespace hpfs::boot {

namespace {

using generated::kBootThroughPiece;
using generated::kSysinstxStubPiece;

// The messages are shown by the code as exactly 64 characters, blank padded,
// with no terminating zero in the sector.
constexpr std::string_view kMessageA =
    "       You must run SYSINSTX to make this a bootable partition  ";
constexpr std::string_view kMessageB =
    "                 No bootable partition could be found           ";
constexpr std::string_view kMessageC =
    "            Your system will now boot from your hard drive      ";
static_assert(kMessageA.size() == kMessageSize);
static_assert(kMessageB.size() == kMessageSize);
static_assert(kMessageC.size() == kMessageSize);

// Length of a piece up to its last nonzero byte: the code, without the fill.
template <size_t N>
constexpr size_t CodeLength(const std::array<uint8_t, N>& piece) {
    // A piece with 40 bytes of code and 136 of zero fill counts down from 176 to 40; one of all
    // zeros gives 0.
    size_t n = N;
    while (n > 0 && piece[n - 1] == 0) --n;
    return n;
}
static_assert(kBootThroughPiece.size() == kCodePieceSize);
static_assert(kSysinstxStubPiece.size() == kCodePieceSize);
static_assert(CodeLength(kBootThroughPiece) == kBootThroughCodeSize);
static_assert(CodeLength(kSysinstxStubPiece) == kSysinstxStubCodeSize);
// Both start by setting up a stack with interrupts off.
static_assert(kBootThroughPiece[0] == 0xFA && kSysinstxStubPiece[0] == 0xFA);

static_assert(kCodeOffset + kCodePieceSize == kFirstMessageOffset);
static_assert(kFirstMessageOffset + kMessageSize == kSecondMessageOffset);
static_assert(kSecondMessageOffset + kMessageSize == kZeroOffset);
static_assert(kZeroEnd == offsetof(BootRecord, FormatMark));

void Put(uint8_t* sector, uint32_t offset, std::string_view text) {
    std::memcpy(sector + offset, text.data(), text.size());
}

}  // namespace

// The displacement counts from the end of the two-byte jump, so 0x50 - 2 = 0x4E lands on the code.
const uint8_t kJump[kJumpSize] = {0xEB, kCodeOffset - 2, 0x90};

void InstallBootstrap(BootRecord* obr, Bootstrap which) {
    auto* sector = reinterpret_cast<uint8_t*>(obr);
    std::memcpy(sector, kJump, kJumpSize);
    // Clears both message slots first because the stub fills only one; without this, text of an
    // earlier bootstrap would stay at 0x140.
    std::fill(sector + kFirstMessageOffset, sector + kZeroEnd, uint8_t{0});
    if (which == Bootstrap::BootThrough) {
        std::copy(kBootThroughPiece.begin(), kBootThroughPiece.end(), sector + kCodeOffset);
        Put(sector, kFirstMessageOffset, kMessageB);
        Put(sector, kSecondMessageOffset, kMessageC);
    } else {
        std::copy(kSysinstxStubPiece.begin(), kSysinstxStubPiece.end(), sector + kCodeOffset);
        Put(sector, kFirstMessageOffset, kMessageA);
    }
}

}  // namespace hpfs::boot
