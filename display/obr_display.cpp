// DisplayOBR: the boot record table.
#include "display/obr_display.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "display/dumps.h"
#include "ondisk/layout.h"
#include "platform/vio.h"

namespace {

constexpr uint16_t kLeftValue = 22;
constexpr uint16_t kRightLabel = 35;
constexpr uint16_t kDecimalValue = 61;
constexpr uint16_t kHexValue = 72;
constexpr uint16_t kShortDecimalValue = 69;  // last 5 columns of the field
constexpr uint16_t kDecimalWidth = 13;
constexpr uint16_t kAtCursorBase = 2;

class Table {
public:
    Table(uint16_t column, uint8_t attr) : column_(column), attr_(attr) {}

    void Put(uint16_t offset, const std::string& text) const {
        VioWrtCharStrAtt(text.data(), static_cast<uint16_t>(text.size()), row_,
                         static_cast<uint16_t>(column_ + offset), &attr_, 0);
    }
    void NextRow() {
        uint16_t ignored = 0;
        VioWrtTTY("\n", 1, 0);
        VioGetCurPos(&row_, &ignored, 0);
    }
    void SetRow(uint16_t row) { row_ = row; }
    uint16_t Row() const { return row_; }

private:
    uint16_t column_;
    uint8_t attr_;
    uint16_t row_ = 0;
};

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

    uint16_t base = column;
    if (column == kDisplayAtCursor) {
        uint16_t ignored = 0;
        VioGetCurPos(&row, &ignored, 0);
        base = kAtCursorBase;
    } else {
        VioSetCurPos(row, column, 0);
    }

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

    Table table(base, static_cast<uint8_t>(attribute));
    table.SetRow(row);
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
    VioSetCurPos(top, static_cast<uint16_t>(base + kRightLabel), 0);
    table.SetRow(top);

    const uint32_t total = obr.TotalSectors32 ? uint32_t(obr.TotalSectors32) : uint32_t(obr.TotalSectors16);
    struct Right {
        const char* label;
        uint16_t offset;
        std::string value;
    };
    const Right right[] = {
        {"total sectors on volume", kDecimalValue, Decimal(total)},
        {"bytes per sector", kDecimalValue, Decimal(obr.BytesPerSector)},
        {"sectors per track", kDecimalValue, Decimal(obr.SectorsPerTrack)},
        {"number of heads", kDecimalValue, Decimal(obr.Heads)},
        {"hidden sectors", kDecimalValue, Decimal(obr.HiddenSectors)},
        {"reserved sectors", kDecimalValue, Decimal(obr.ReservedSectors)},
        {"media descriptor byte", kHexValue, HexByte(obr.MediaDescriptor)},
        {"extended boot record signature", kHexValue, HexByte(obr.ExtSignature)},
        {"sectors per cluster", kDecimalValue, Decimal(obr.SectorsPerCluster)},
        {"number of FATs", kDecimalValue, Decimal(obr.NumberOfFATs)},
        {"sectors per FAT", kDecimalValue, Decimal(obr.SectorsPerFAT)},
        {"maximum root directory entries", kShortDecimalValue,
         Decimal(obr.RootEntries).substr(kDecimalWidth - 5)},
    };
    for (const Right& r : right) {
        table.Put(kRightLabel, r.label);
        table.Put(r.offset, r.value);
        table.NextRow();
    }
}
