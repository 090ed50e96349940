/*
 * Turns the argument vector into an Options record in a single pass, and holds the banner and
 * usage text. Each argument is tried as a switch, a drive and a size, and falls through to the
 * label. A second drive or a conflicting size ends the pass at once, while a missing drive or a
 * bad label is reported only after the last argument.
 */
#include "format/options.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "format/status.h"
#include "ondisk/label.h"

namespace format {

const char kBanner[] = "\n                         OS/2 HPFS Format Utility\n\n";

const char kUsage[] =
    "   To use Pelmark type:\n"
    "     Pelmark d: [label] [/W] [/V] [/JAZ] [/2880] [/1440] [/720] [/1200] [/360]\n"
    "\n"
    "   d:  drive to format\n"
    "   label can be up to 11 characters\n"
    "   default does a quick format (uses old bad sector map, if one exists)\n"
    "   /W  Wipe drive (overwrites entire drive and builds bad sector map)\n"
    "   /V  Verify drive (does nondestructive verify and builds bad sector map)\n"
    "   /JAZ  for use with Iomega JAZ drives.  See quenby.inf for details.\n"
    "   /2880, /1440, /720, /1200, /360\n"
    "       use to set parameters for low-level formatting floppies\n"
    "\n";

namespace {

constexpr size_t kWorkCopy = 255;

// Needs the upper-cased copy and an exact match; the number is read from behind the slash, so
// "/1440" gives 1440. On a miss *kb stays untouched.
bool IsSize(const std::string& a, uint32_t* kb) {
    static const char* const sizes[] = {"/360", "/720", "/1440", "/2880", "/1200"};
    for (const char* s : sizes) {
        if (a == s) {
            *kb = uint32_t(std::strtoul(s + 1, nullptr, 10));
            return true;
        }
    }
    return false;
}

}  // namespace

int ParseArguments(int argc, char** argv, Options* options) {
    *options = Options{};
    long labelFault = -1;
    for (int i = 1; i < argc; ++i) {
        std::string a(argv[i], strnlen(argv[i], kWorkCopy));
        // toupper is undefined for negative values other than EOF, hence the cast for bytes above
        // 0x7F.
        for (char& c : a) c = char(std::toupper(static_cast<unsigned char>(c)));
        if (!a.empty() && a[0] == '-') a[0] = '/';
        uint32_t kb = 0;
        if (a.size() == 2 && a == "/W") {
            options->wipe = 1;
        } else if (a.size() == 2 && a == "/V") {
            options->verify = 1;
        } else if (a.size() == 2 && a[1] == ':' && static_cast<unsigned char>(a[0]) <= 'Z') {
            if (options->drive[0]) return kStatusTwoDrives;
            options->drive[0] = a[0];
            options->drive[1] = ':';
            options->drive[2] = 0;
        } else if (IsSize(a, &kb)) {
            if (options->mediaSize) return kStatusTwoFormats;
            options->mediaSize = kb;
            options->wipe = 1;
        } else if (a == "/JAZ") {
            options->mediaSize = kJazMediaSize;
        } else {
            // Clearing all 12 bytes removes a longer earlier label, and copying at most 11 then
            // leaves a terminating zero.
            std::memset(options->label, 0, sizeof options->label);
            std::strncpy(options->label, argv[i], 11);
            labelFault = hpfs::LabelTextFault(argv[i]);
        }
    }
    // The format procedure takes any nonzero mediaSize for a low-level diskette format, so the
    // /JAZ marker must become a flag before it gets there.
    if (options->mediaSize == kJazMediaSize) {
        options->mediaSize = 0;
        options->jaz = true;
    }
    if (!options->drive[0]) return kStatusNoDrive;
    if (labelFault >= 0) return kStatusInvalidLabel;
    return 0;
}

}  // namespace format
