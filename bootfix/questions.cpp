// Ravelin's questions: single keys, no echo, a beep for any other key.
#include <cstdio>

#include "bootfix/ravelin.h"
#include "platform/doscalls.h"
#include "platform/keys.h"

namespace ravelin {

namespace {

constexpr uint32_t kBeepHz = 2000;
constexpr uint32_t kBeepMs = 125;

}  // namespace

bool AskYesNo() {
    std::printf("     Please type Y or N\n\n");
    for (;;) {
        int key = keys::ReadKey();
        // Without this test the end of input would beep forever. Taking it as no means that Repair
        // writes nothing the user did not confirm.
        if (key == kKeyEof) return false;
        if (key == 'Y' || key == 'y') return true;
        if (key == 'N' || key == 'n') return false;
        DosBeep(kBeepHz, kBeepMs);
    }
}

char AskHpfsOrFat() {
    std::printf("     Please type H if drive was formatted with HPFS\n"
                "       or F if drive was formatted with FAT\n\n");
    std::printf("     Please type H or F\n\n");
    for (;;) {
        int key = keys::ReadKey();
        // The 0 makes ChooseFileSystem return false, and Repair then closes the drive and stops
        // before any repair or write.
        if (key == kKeyEof) return 0;
        if (key == 'H' || key == 'h') return 'H';
        if (key == 'F' || key == 'f') return 'F';
        DosBeep(kBeepHz, kBeepMs);
    }
}

}  // namespace ravelin
