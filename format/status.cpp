/*
 * Turns a failure status and its detail number into the text shown to the user. Fixed texts return
 * straight from the switch, while those carrying a drive letter or number are built in one local
 * buffer and returned as a string at the end.
 */
#include "format/status.h"

#include <cstdio>

namespace format {

// What `code` means depends on the status, and statuses with a fixed text ignore it, as some of
// the others ignore `letter`.
std::string FailureMessage(int status, char letter, uint32_t code) {
    char text[160];
    switch (status) {
    case kStatusWriteFailed:
        std::snprintf(text, sizeof text, "   Error writing to drive %c:  code %d\n", letter, int(code));
        break;
    case kStatusTwoDrives:
        return "   Only one drive may be specified on the command line\n";
    case kStatusDriveNotFound:
        return "   Drive not found\n";
    case kStatusCannotAccess:
        // Hexadecimal without a prefix, unlike the other codes: 21 appears as 15.
        std::snprintf(text, sizeof text, "   Could not access drive %c:  %X\n", letter, code);
        break;
    case kStatusInvalidFormat:
        return "   Invalid format specified\n";
    case kStatusInUse:
        std::snprintf(text, sizeof text, "   Cannot format drive %c:\n   Drive is in use by another process\n",
                      letter);
        break;
    case kStatusCannotFormat:
        return "   Cannot format drive\n";
    case kStatusIncomplete:
        std::snprintf(text, sizeof text, "   Could not complete format      code %d     \n", int(code));
        break;
    case kStatusTwoFormats:
        return "   Only one format may be specified for the disk\n";
    case kStatusInvalidLabel:
        return "   Invalid volume label\n"
               "   A label may hold only printable ASCII characters (0x20 to 0x7E)\n";
    case kStatusUnusableBad:
        // The longest text here: with a ten-digit sector it takes 134 characters, so it fits the
        // 160-byte buffer. snprintf would cut a longer wording.
        std::snprintf(text, sizeof text,
                      "   Bad sector %u cannot be recorded: it lies outside the volume or in\n"
                      "   the boot area, superblock, spareblock or bitmap list\n",
                      code);
        break;
    case kStatusTooManyBad:
        std::snprintf(text, sizeof text, "   %u bad sectors given, the bad sector list holds %u\n", code,
                      kMaxGivenBad);
        break;
    case kStatusDiskBad:
        return "   Disk bad      \n";
    case kStatusNoDrive:
        return "   A drive letter was not specified\n";
    case kStatusDeviceParams:
        std::snprintf(text, sizeof text, "   Could not determine drive parameters   error %d\n", int(code));
        break;
    default:
        // Statuses without a case, kStatusOk and kStatusSignal among them, get the wording of
        // status 12. The status itself isn't shown.
        std::snprintf(text, sizeof text, "   Could not complete format      code %d     \n", int(code));
        break;
    }
    return text;
}

}  // namespace format
