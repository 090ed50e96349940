// DisplayOBR: the boot record table.
#include "display/obr_display.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "display/dumps.h"
#include "display/screen_rows.h"
#include "ondisk/layout.h"
#include "platform/vio.h"

namespace {

constexpr uint16_t kLeftValue = 22;
constexpr uint16_t kRightLabel = 35;
constexpr uint16_t kDecimalValue = 61;
constexpr uint16_t kHexValue = 72;
constexpr uint16_t kShortDecimalValue = 69;  // last 5 columns of the field
constexpr uint16_t kDecimalWidth = 13;

std::string Decimal(uint32_t value) {
    char text[kDecimalWidth + 1];
    std::snprintf(text, sizeof text, "%13u", value);
    return text;
}

std::string HexByte(uint8_t value) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", value);
    return text;
}

std::string Filtered(const char* field, size_t width) {
    std::string text(field, width);
    for (char& c : text) ExcludeChars(&c);
    return text;
}

}  // namespace

extern "C" void DisplayOBR(const void* bootRecord, uint16_t column, uint16_t row, uint32_t attribute) {
    if (!bootRecord) return;
    hpfs::BootRecord obr;
    std::memcpy(&obr, bootRecord, sizeof obr);

    quillon::ScreenRows table(attribute);
    if (!table.Begin(column, row)) return;
    const uint16_t base = table.Base();

    const bool extended = obr.ExtSignature == 0x28 || obr.ExtSignature == 0x29;
    std::string serial = "N/A", label = "N/A", format = "N/A";
    if (extended) {
        char text[10];
        uint32_t number = obr.SerialNumber;
        std::snprintf(text, sizeof text, "%04X:%04X", number >> 16, number & 0xFFFF);
        serial = text;
        label = Filtered(obr.VolumeLabel, sizeof obr.VolumeLabel);
        format = Filtered(obr.FileSystem, sizeof obr.FileSystem);
    }

    const std::pair<const char*, std::string> left[] = {
        {"Operating System", Filtered(obr.OemName, sizeof obr.OemName)},
        {"volume serial number", serial},
        {"volume label", label},
        {"format", format},
    };
    for (const auto& [name, value] : left) {
        table.Put(0, name);
        table.Put(kLeftValue, value);
        table.NextRow();
    }

    // Up to the row "Operating System" stands on now, which is not the
    // starting row when the left column scrolled the screen.
    uint16_t top = table.Row() >= 4 ? static_cast<uint16_t>(table.Row() - 4) : 0;
    // The line feeds only move down, so any column on the screen will do
    // when the right column's own lies beyond the edge.
    const uint16_t rightColumn = static_cast<uint16_t>(base + kRightLabel);
    VioSetCurPos(top, rightColumn < vio::Cols() ? rightColumn : base, 0);
    table.SetRow(top);

    // The size the volume is read with (16-bit count, else the 32-bit one),
    // as the check judges it: a stray 16-bit count beside a sound 32-bit
    // one shows as the small size it makes, so the user who is asked
    // whether this is right sees what is wrong.
    const uint32_t total = hpfs::VolumeSectors(obr);
    struct Right {
        const char* label;
        uint16_t offset;
        std::string value;
    };
    const Right right[] = {
        {"total sectors on volume", kDecimalValue, Decimal(total)},
        {"bytes per sector", kDecimalValue, Decimal(obr.Bpb.BytesPerSector)},
        {"sectors per track", kDecimalValue, Decimal(obr.Bpb.SectorsPerTrack)},
        {"number of heads", kDecimalValue, Decimal(obr.Bpb.Heads)},
        {"hidden sectors", kDecimalValue, Decimal(obr.Bpb.HiddenSectors)},
        {"reserved sectors", kDecimalValue, Decimal(obr.Bpb.ReservedSectors)},
        {"media descriptor byte", kHexValue, HexByte(obr.Bpb.MediaDescriptor)},
        {"extended boot record signature", kHexValue, HexByte(obr.ExtSignature)},
        {"sectors per cluster", kDecimalValue, Decimal(obr.Bpb.SectorsPerCluster)},
        {"number of FATs", kDecimalValue, Decimal(obr.Bpb.NumberOfFATs)},
        {"sectors per FAT", kDecimalValue, Decimal(obr.Bpb.SectorsPerFAT)},
        {"maximum root directory entries", kShortDecimalValue,
         Decimal(obr.Bpb.RootEntries).substr(kDecimalWidth - 5)},
    };
    for (const Right& r : right) {
        table.Put(kRightLabel, r.label);
        table.Put(r.offset, r.value);
        table.NextRow();
    }
}
