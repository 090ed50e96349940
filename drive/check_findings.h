// The findings of the volume checks: every bit of the HPFS check result
// (CheckHPFS) and of the FAT check result (CheckFAT), each declared once.
//
// A row holds the bit's value, its name in the code, the line the report
// prints when the bit is set, and the rule the check applies. Everything
// else follows from the rows: the kCheck... and kFatCheck... constants
// below, the lines of DisplayCheckHPFSError and of the boot record repair
// program's FAT report (both walk the rows in order), and the tables of
// docs/volume-checks.md, which the finding_rows program of tests/check
// writes and a test holds equal to the rows.
//
// So a finding is added, renamed or reworded here and nowhere else: a new
// row goes at the end of its list with the next free bit, then finding_rows
// rewrites the doc. The rows are in ascending bit order, one bit each, from
// bit 0 without a gap; the report prints its lines in that order.
//
// The rule column says what the check tests, in the terms of the structures
// on disk; drive/check_hpfs.cpp and drive/check_fat.cpp implement them.
#pragma once

#include <cstddef>
#include <cstdint>

// X(bit, name, line, rule). Lines begin with three spaces and end with a
// newline, like every line message of the suite, and are printed as they
// stand.
#define RUDDOCK_HPFS_CHECK_ROWS(X)                                                                         \
    X(0x1, kCheckNotHPFS, "   Boot Record does not show HPFS as format\n",                                 \
      "the boot record's type field does not read \"HPFS\" followed by blanks or zeros")                   \
    X(0x2, kCheckSectorSize, "   Boot Record shows incompatible sector size\n",                            \
      "the boot record's bytes per sector is not 512, the only sector size the suite reads and writes")    \
    X(0x4, kCheckSuperRead, "   Superblock read failed\n",                                                 \
      "sector 16 could not be read: the transfer failed, or the volume is too small to hold it")           \
    X(0x8, kCheckSpareRead, "   Spareblock read failed\n", "the same for sector 17")                       \
    X(0x10, kCheckSuperSignature, "   Incorrect Superblock signature\n",                                   \
      "either signature word of the superblock (sector 16) is wrong")                                      \
    X(0x20, kCheckSpareSignature, "   Incorrect Spareblock signature\n",                                   \
      "either signature word of the spareblock (sector 17) is wrong")                                      \
    X(0x40, kCheckNoPartitionEntry, "   Could not find entry in Partition Table\n",                        \
      "on a fixed, partitioned medium: there is no signed partition sector, no entry starts at the "       \
      "device's hidden sectors (where the volume starts), or the first one that does has a size other "    \
      "than the device's (a truncated image shows this); an unpartitioned or removable medium, or a "      \
      "partition of a GPT disk, has no entry to miss")                                                     \
    X(0x80, kCheckTotalSectors, "   Superblock lists incorrect total sectors on volume\n",                 \
      "the superblock's count of sectors is not the volume's size rounded down to a multiple of 4 "        \
      "(with no size known: it is 0 or not a multiple of 4)")                                              \
    X(0x100, kCheckNoRootDirectory, "   Could not find Root Directory\n",                                  \
      "the superblock's RootFnode does not lead to a directory fnode (signature, directory flag) whose "   \
      "first run names a top dnode with its own sector as Self and the root fnode as its parent; both "    \
      "must lie inside the volume behind sector 17 and be readable")                                       \
    X(0x200, kCheckBitmapListRead, "   Bitmap List read failed\n",                                         \
      "the bitmap list, as many sectors as the volume's bands need at the superblock's BitmapList, "       \
      "lies (partly) outside the volume or in sectors 0 to 17, could not be read, or not even held "       \
      "in memory")                                                                                         \
    X(0x400, kCheckBitmapListEntry, "   Invalid entry in Bitmap List\n",                                   \
      "the entry of a band of the volume is 0, not a multiple of 4 (the four-sector tests of the "         \
      "libraries assume one), in sectors 0 to 17, reaches past the end of the volume, lies on the "        \
      "list itself, or names the same bitmap as another band's entry")                                     \
    X(0x800, kCheckTooManyBadSectors, "   Superblock lists more than 2040 bad sectors\n",                  \
      "the superblock's count of bad sectors exceeds 2040")                                                \
    X(0x1000, kCheckBadListRead, "   Bad Sector Map read failed\n",                                        \
      "the bad sector list could not be read: its run at the superblock's BadList (four sectors for "      \
      "every 512 words that the link word and the counted entries fill, as the formatter writes it, "      \
      "and at most the 16 sectors the drive record holds) lies outside the volume or in sectors 0 "        \
      "to 17, or the transfer failed")                                                                     \
    X(0x2000, kCheckBadListInvalid, "   Bad Sector Map has invalid sectors listed\n",                      \
      "a counted entry (words 1 to the superblock's count, at most 2047) is 0 or not a sector of the "     \
      "volume")                                                                                            \
    X(0x4000, kCheckBadListOverfull, "   Bad Sector Map has too many sectors listed\n",                    \
      "words of the run after the counted ones are not 0: the list names more bad sectors than the "       \
      "superblock counts")                                                                                 \
    X(0x8000, kCheckHotFixReadFailed, "   Hot-Fix Map read failed\n",                                      \
      "the hot-fix list was not loaded: the spareblock is unusable, the four sectors at its "              \
      "HotFixList could not be read, or its count of hot-fix slots is outside 1 to 100 so the list's "     \
      "extent is unknown; the libraries then ignore hot-fixes altogether")                                 \
    X(0x10000, kCheckHotFixInvalid, "   Invalid Hot-Fix Map\n",                                            \
      "the spareblock's count of hot-fix slots is outside 1 to 100, more are used than there are, a "      \
      "replaced sector lies outside the volume, a replacement outside the volume or in sectors 0 to "      \
      "17, or a sector is replaced twice or a replacement used twice")

#define RUDDOCK_FAT_CHECK_ROWS(X)                                                                          \
    X(0x1, kFatCheckNotFAT, "   Boot record does not show FAT as format\n",                                \
      "the boot record has no extended parameter block (signature 0x28 or 0x29) whose type field "         \
      "begins with \"FAT\"")                                                                               \
    X(0x2, kFatCheckSectorSize, "   Number of bytes per sector is inconsistent with program parameters\n", \
      "the boot record's bytes per sector is not 512, the unit every transfer moves, or the device "       \
      "reports a sector size of its own that differs")                                                     \
    X(0x4, kFatCheckFATRead, "   Could not read FAT\n",                                                    \
      "the first FAT could not be read: the boot record does not place it inside the volume, its "         \
      "sectors are not 512 bytes, the transfer failed, or it does not begin as every FAT does, with "      \
      "the media descriptor byte followed by 0xFF")                                                        \
    X(0x8, kFatCheckExtSignature, "   Incorrect Extended Boot Record signature\n",                         \
      "the extended boot record signature is not 0x29")                                                    \
    X(0x10, kFatCheck12Bit, nullptr,                                                                       \
      "the volume has a 12-bit FAT: the boot record describes a FAT volume of fewer than 4085 "            \
      "clusters, and the boot record names FAT or the first FAT begins as a FAT does")                     \
    X(0x20, kFatCheck16Bit, nullptr,                                                                       \
      "the volume has a 16-bit FAT: the same with 4085 to 65524 clusters. Neither type bit for a boot "    \
      "record that cannot describe a FAT volume (cluster size not a power of two up to 128, no "           \
      "reserved sector, no FAT, no root directory, no room for a cluster), for one that needs a 32-bit "   \
      "FAT, or without either piece of evidence: an HPFS boot record carries FAT parameters too, and "     \
      "its volume has no FAT where they place one")

struct CheckFinding {
    uint32_t bit;
    const char* name;  // the constant's name, as the doc lists it
    const char* line;  // what the report prints; null: the bit has no line
    const char* rule;
};

#define RUDDOCK_FINDING_CONSTANT(bit, name, line, rule) constexpr uint32_t name = bit;
#define RUDDOCK_FINDING_ROW(bit, name, line, rule) CheckFinding{bit, #name, line, rule},

// kCheckNotHPFS ... kCheckHotFixInvalid: bits of the word CheckHPFS returns
// and keeps in checkResult. Zero: every check passed.
RUDDOCK_HPFS_CHECK_ROWS(RUDDOCK_FINDING_CONSTANT)
inline constexpr CheckFinding kHpfsCheckFindings[] = {RUDDOCK_HPFS_CHECK_ROWS(RUDDOCK_FINDING_ROW)};

// kFatCheckNotFAT ... kFatCheck16Bit: bits of the word CheckFAT returns.
RUDDOCK_FAT_CHECK_ROWS(RUDDOCK_FINDING_CONSTANT)
inline constexpr CheckFinding kFatCheckFindings[] = {RUDDOCK_FAT_CHECK_ROWS(RUDDOCK_FINDING_ROW)};

#undef RUDDOCK_FINDING_CONSTANT
#undef RUDDOCK_FINDING_ROW

namespace checkfindings {

template <std::size_t N>
constexpr uint32_t AllBits(const CheckFinding (&rows)[N]) {
    uint32_t all = 0;
    for (const CheckFinding& row : rows) all |= row.bit;
    return all;
}

// Row k holds bit k.
template <std::size_t N>
constexpr bool OneBitEachFromZero(const CheckFinding (&rows)[N]) {
    for (std::size_t k = 0; k < N; ++k)
        if (k >= 32 || rows[k].bit != uint32_t(1) << k) return false;
    return true;
}

}  // namespace checkfindings

static_assert(checkfindings::OneBitEachFromZero(kHpfsCheckFindings));
static_assert(checkfindings::OneBitEachFromZero(kFatCheckFindings));

// Every bit CheckHPFS can set; no higher bit is ever set.
constexpr uint32_t kCheckAllBits = checkfindings::AllBits(kHpfsCheckFindings);

// The FAT checks passed when none of these is set; the type bits tell a
// 12-bit from a 16-bit FAT, and neither is set for a volume that is none.
constexpr uint32_t kFatCheckFailures = kFatCheckNotFAT | kFatCheckSectorSize | kFatCheckFATRead | kFatCheckExtSignature;
constexpr uint32_t kFatCheckTypes = kFatCheck12Bit | kFatCheck16Bit;
static_assert((kFatCheckFailures | kFatCheckTypes) == checkfindings::AllBits(kFatCheckFindings));
