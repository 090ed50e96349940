// ModifyOBR: edits the boot record copy field by field.
#include "display/obr_editor.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "display/dumps.h"
#include "drive/ruddock.h"
#include "platform/keys.h"

namespace {

constexpr const char* kKeepLine = "   Enter new value or press enter to keep current value";
constexpr const char* kNoMeaning = "   (Has no meaning to HPFS)\n";
constexpr unsigned kInputChars = 255;

// One input line. False (and an empty line) at end of input and for a line
// too long for the input buffer, which is consumed all the same.
bool ReadInput(char (&line)[kInputChars + 2]) {
    // One byte beyond the buffer tells a line of exactly 255 characters
    // from a longer one that was cut.
    if (!keys::ReadLine(line, sizeof line)) {
        line[0] = '\0';
        return false;
    }
    if (std::strlen(line) > kInputChars) {
        line[0] = '\0';
        return false;
    }
    return true;
}

// The number a line converts to, as a 32-bit unsigned conversion gives it:
// a number beyond 32 bits (either sign) converts to the largest one,
// 4294967295, and a negative one within them to its 32-bit wrap. False
// only for an empty line.
bool ReadNumber(uint32_t* value) {
    char line[kInputChars + 2];
    if (!ReadInput(line) || line[0] == '\0') return false;
    const char* p = line;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    const bool negative = *p == '-';
    errno = 0;
    unsigned long long n = std::strtoull(line, nullptr, 0);
    unsigned long long magnitude = negative ? 0ULL - n : n;
    if (errno == ERANGE || magnitude > 0xFFFFFFFFULL) {
        *value = 0xFFFFFFFFu;
    } else {
        *value = static_cast<uint32_t>(negative ? 0ULL - magnitude : magnitude);
    }
    return true;
}

// Reads a number and stores it when it is below the field's limit.
void EditNumber(uint8_t& field) {
    uint32_t value = 0;
    if (ReadNumber(&value) && value < 0x100) field = static_cast<uint8_t>(value);
}
void EditNumber(le16& field) {
    uint32_t value = 0;
    if (ReadNumber(&value) && value < 0x10000) field = static_cast<uint16_t>(value);
}
void EditNumber(le32& field) {
    uint32_t value = 0;
    if (ReadNumber(&value)) field = value;
}

// Reads a text of 1 to field's width characters into a field padded with `fill`.
template <size_t N>
void EditText(char (&field)[N], char fill) {
    char line[kInputChars + 2];
    if (!ReadInput(line)) return;
    size_t length = std::strlen(line);
    if (length == 0 || length > N) return;
    std::memset(field, fill, N);
    std::memcpy(field, line, length);
}

// A zero-terminated copy of a text field for the "current" part of its
// prompt, with the characters that would act on the terminal made visible
// the way the boot record display shows them.
template <size_t N>
void KeepText(const char (&field)[N], char (&copy)[N + 1]) {
    std::memcpy(copy, field, N);
    copy[N] = '\0';
    for (size_t i = 0; i < N && copy[i]; ++i) ExcludeChars(&copy[i]);
}

void Note(bool hpfs) {
    if (hpfs) std::printf("%s", kNoMeaning);
}

void Keep() { std::printf("%s\n", kKeepLine); }

}  // namespace

extern "C" void ModifyOBR(DriveRecord* drive) {
    if (!drive) return;
    hpfs::BootRecord& obr = drive->obr;
    const bool hpfs = drive->isHPFS != 0;

    hpfs::DeviceParams recommended;
    std::memset(&recommended, 0, sizeof recommended);
    GetDeviceParams(drive, &recommended, kParamsRecommended);

    const uint32_t serial = obr.SerialNumber;
    const unsigned short serialHigh = static_cast<unsigned short>(serial >> 16);
    const unsigned short serialLow = static_cast<unsigned short>(serial & 0xFFFF);
    char oem[9], label[12], format[9];
    KeepText(obr.OemName, oem);
    KeepText(obr.VolumeLabel, label);
    KeepText(obr.FileSystem, format);

    std::printf("   Operating System      (8 characters)     current name   %s\n"
                "   Enter new name or press enter to keep current name\n", oem);
    EditText(obr.OemName, ' ');

    if (hpfs)
        std::printf("   Bytes per sector must be 512             current value  %u\n", unsigned(obr.Bpb.BytesPerSector));
    else
        std::printf("   Bytes per sector (power of 2) 256-4096   current value  %u\n", unsigned(obr.Bpb.BytesPerSector));
    Keep();
    EditNumber(obr.Bpb.BytesPerSector);

    std::printf("   Sectors per cluster (power of 2)         current value  %u\n", unsigned(obr.Bpb.SectorsPerCluster));
    Note(hpfs);
    Keep();
    EditNumber(obr.Bpb.SectorsPerCluster);

    std::printf("   Reserved sectors (normally 1)            current value  %u\n", unsigned(obr.Bpb.ReservedSectors));
    Note(hpfs);
    Keep();
    EditNumber(obr.Bpb.ReservedSectors);

    std::printf("   Number of FATs (normally 2)              current value  %u\n", unsigned(obr.Bpb.NumberOfFATs));
    Note(hpfs);
    Keep();
    EditNumber(obr.Bpb.NumberOfFATs);

    std::printf("   Root dir entries (multiple of 32) 32-512 current value  %u\n", unsigned(obr.Bpb.RootEntries));
    Note(hpfs);
    Keep();
    EditNumber(obr.Bpb.RootEntries);

    std::printf("   Sectors on volume (short)                current value  %u\n", unsigned(obr.Bpb.TotalSectors16));
    if (hpfs) std::printf("   (Must be 0 for HPFS)\n");
    std::printf("   Sectors on volume (long) is currently listed as  %u\n%s\n", unsigned(obr.Bpb.TotalSectors32), kKeepLine);
    EditNumber(obr.Bpb.TotalSectors16);

    std::printf("   Media descriptor must be %.2Xh             current value  %.2X\n%s\n   Prefix hex number with 0x\n",
                unsigned(recommended.Bpb.MediaDescriptor), unsigned(obr.Bpb.MediaDescriptor), kKeepLine);
    EditNumber(obr.Bpb.MediaDescriptor);

    std::printf("   Sectors per FAT (must be calculated)     current value  %u\n", unsigned(obr.Bpb.SectorsPerFAT));
    Note(hpfs);
    Keep();
    EditNumber(obr.Bpb.SectorsPerFAT);

    std::printf("   Sectors per track                        current value  %u\n%s\n", unsigned(obr.Bpb.SectorsPerTrack), kKeepLine);
    EditNumber(obr.Bpb.SectorsPerTrack);

    std::printf("   Number of heads                          current value  %u\n%s\n", unsigned(obr.Bpb.Heads), kKeepLine);
    EditNumber(obr.Bpb.Heads);

    std::printf("   Hidden sectors                           current value  %u\n%s\n", unsigned(obr.Bpb.HiddenSectors), kKeepLine);
    EditNumber(obr.Bpb.HiddenSectors);

    std::printf("   Sectors on volume (long)                 current value  %u\n", unsigned(obr.Bpb.TotalSectors32));
    if (hpfs) std::printf("   (Must have value for HPFS)\n");
    std::printf("   Sectors on volume (short) is currently listed as  %u\n%s\n", unsigned(obr.Bpb.TotalSectors16), kKeepLine);
    EditNumber(obr.Bpb.TotalSectors32);

    if (hpfs)
        std::printf("   Boot Record signature must be 28h        current value  %.2X\n", unsigned(obr.ExtSignature));
    else
        std::printf("   Boot Record signature must be 29h        current value  %.2X\n", unsigned(obr.ExtSignature));
    std::printf("%s\n   Prefix hex number with 0x\n", kKeepLine);
    EditNumber(obr.ExtSignature);

    std::printf("   Serial Number                            current value  %.4hX:%.4hX\n", serialHigh, serialLow);
    std::printf("   Prefix hex number with 0x\n   Do not type in the colon\n");
    Keep();
    EditNumber(obr.SerialNumber);

    std::printf("   Volume Label (up to 11 characters)       current label  %s\n"
                "   Enter new label or press enter to keep current label\n", label);
    EditText(obr.VolumeLabel, '\0');

    if (hpfs)
        std::printf("   Format (must be \"HPFS    \") (8 chars)    current format %s\n", format);
    else
        std::printf("   Format (must be \"FAT     \") (8 chars)    current format %s\n", format);
    std::printf("   Enter new format or press enter to keep current format\n");
    EditText(obr.FileSystem, ' ');
}
