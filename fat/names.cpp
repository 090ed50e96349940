// 8.3 names and FAT directory entries in compact form.
#include <cstring>

#include "fat/mallow.h"

namespace {

constexpr size_t kBaseLength = 8;
constexpr size_t kExtLength = 3;
constexpr size_t kFatNameLength = kBaseLength + kExtLength;

// Length of a blank-padded field without its trailing blanks.
size_t Trimmed(const char* field, size_t size) {
    while (size > 0 && field[size - 1] == ' ') --size;
    return size;
}

}  // namespace

extern "C" void PSZtoFATName(const char* name, char* fatName) {
    if (!fatName) return;
    std::memset(fatName, ' ', kFatNameLength);
    if (!name) return;
    size_t pos = 0;
    for (const char* p = name; *p && pos < kFatNameLength; ++p) {
        if (*p == '.') {
            pos = kBaseLength;
            continue;
        }
        fatName[pos++] = *p;
    }
}

extern "C" char* FATNametoPSZ(const char* fatName, char* name) {
    if (!name) return name;
    std::memset(name, 0, 13);
    if (!fatName) return name;
    // A NUL inside the field ends that part, as it would any C string.
    size_t base = Trimmed(fatName, strnlen(fatName, kBaseLength));
    std::memcpy(name, fatName, base);
    const char* ext = fatName + kBaseLength;
    size_t extLength = Trimmed(ext, strnlen(ext, kExtLength));
    if (extLength) {
        name[base] = '.';
        std::memcpy(name + base + 1, ext, extLength);
    }
    return name;
}

extern "C" int32_t DirToDir2(const hpfs::FatDirEntry* entry, Dir2* out) {
    if (!entry || !out) return kDirEndOfDirectory;
    if (uint8_t(entry->Name[0]) == hpfs::kFatEntryEnd) return kDirEndOfDirectory;

    char built[kFatNameLength + 2] = {};
    size_t n = Trimmed(entry->Name, kBaseLength);
    std::memcpy(built, entry->Name, n);
    built[n++] = '.';
    std::memcpy(built + n, entry->Extension, kExtLength);
    n += kExtLength;
    while (n > 0 && (built[n - 1] == ' ' || built[n - 1] == '.')) {
        bool dot = built[n - 1] == '.';
        built[--n] = '\0';
        if (dot) break;  // only the one dot that stood before a blank extension
    }
    std::memset(out->name, 0, sizeof out->name);
    std::memcpy(out->name, built, n < sizeof out->name ? n : sizeof out->name - 1);
    out->attributes = entry->Attributes;
    out->time = entry->Time;
    out->date = entry->Date;
    out->cluster = entry->FirstCluster;
    out->size = entry->FileSize;
    return kDirEntryConverted;
}
