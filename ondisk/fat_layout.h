// The on-disk directory entry of a FAT volume.
//
// Packed and built from the little-endian types of endian.h like the HPFS
// structures; nothing here trusts the values it describes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ondisk/endian.h"

namespace hpfs {

// A directory entry of a FAT volume (root directory or a directory's
// clusters). Names are blank padded; a first name byte of 0 ends the
// directory and 0xE5 marks a deleted entry.
struct HPFS_PACKED FatDirEntry {
    char Name[8];
    char Extension[3];
    uint8_t Attributes;
    uint8_t Reserved12[10];
    le16 Time;
    le16 Date;
    le16 FirstCluster;
    le32 FileSize;
};
static_assert(sizeof(FatDirEntry) == 32);
static_assert(offsetof(FatDirEntry, Extension) == 8);
static_assert(offsetof(FatDirEntry, Attributes) == 11);
static_assert(offsetof(FatDirEntry, Time) == 22);
static_assert(offsetof(FatDirEntry, Date) == 24);
static_assert(offsetof(FatDirEntry, FirstCluster) == 26);
static_assert(offsetof(FatDirEntry, FileSize) == 28);

constexpr uint8_t kFatEntryEnd = 0x00;      // first name byte: no more entries
constexpr uint8_t kFatEntryDeleted = 0xE5;  // first name byte: entry deleted
constexpr uint32_t kFatDirEntriesPerSector = 512 / sizeof(FatDirEntry);  // 512-byte sectors

}  // namespace hpfs
