// Draws small scenes the way the programs do, for the pipe and terminal
// tests: messages with printf, tables with the video calls at the cursor.
//   screen_probe table|scroll|partial|progress|redraw|colours
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/vio.h"

namespace {

const uint8_t kPlain = 0x07;

// A two-column table drawn like the boot record display: the left column
// row by row with line feeds, then back up to draw the right column.
void Table(uint8_t attr) {
    uint16_t row = 0, col = 0;
    VioGetCurPos(&row, &col, 0);
    const char* left[] = {"Operating System", "volume label", "format"};
    for (const char* label : left) {
        VioWrtCharStrAtt(label, uint16_t(strlen(label)), row, 2, &attr, 0);
        VioWrtTTY("\n", 1, 0);
        VioGetCurPos(&row, &col, 0);
    }
    VioGetCurPos(&row, &col, 0);
    VioSetCurPos(uint16_t(row - 3), 37, 0);
    row = uint16_t(row - 3);
    const char* right[] = {"bytes per sector        512", "sectors per track        63",
                           "number of heads          16", "hidden sectors           63"};
    for (const char* value : right) {
        VioWrtCharStrAtt(value, uint16_t(strlen(value)), row, 37, &attr, 0);
        VioWrtTTY("\n", 1, 0);
        VioGetCurPos(&row, &col, 0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string scene = argc > 1 ? argv[1] : "table";
    if (scene == "table") {
        printf("\n   Banner line\n\n");
        printf("   The current table:\n\n");
        Table(kPlain);
        printf("\n   After the table\n");
        Table(kPlain);
        printf("   Done\n");
    } else if (scene == "scroll") {
        // More lines than the screen has, by teletype and by printf.
        for (int i = 1; i <= 30; ++i) {
            char line[32];
            int n = snprintf(line, sizeof line, "tty %d\r\n", i);
            VioWrtTTY(line, uint16_t(n), 0);
            printf("printf %d\n", i);
        }
    } else if (scene == "partial") {
        vio::Print("   Enter value  ");
        uint16_t row = 0, col = 0;
        VioGetCurPos(&row, &col, 0);
        VioWrtCharStrAtt("[x]", 3, row, uint16_t(col + 2), &kPlain, 0);
        printf("\n   next\n");
    } else if (scene == "progress") {
        uint16_t row = 0, col = 0;
        VioGetCurPos(&row, &col, 0);
        printf("   Working, please wait\r");
        fflush(stdout);
        printf("   Complete              \n");
    } else if (scene == "redraw") {
        // A screen that changes a row it has already shown.
        VioWrtCharStrAtt("first", 5, 0, 0, &kPlain, 0);
        VioWrtCharStrAtt("second", 6, 1, 0, &kPlain, 0);
        VioSetCurPos(2, 0, 0);
        printf("prompt\n");
        VioWrtCharStrAtt("FIRST", 5, 0, 0, &kPlain, 0);
        VioSetCurPos(3, 0, 0);
    } else if (scene == "colours") {
        const uint8_t blue = 0x1E, grey = 0x38;
        printf("   Colours\n");
        uint16_t row = 0, col = 0;
        VioGetCurPos(&row, &col, 0);
        VioWrtCharStrAtt("yellow on blue", 14, row, 2, &blue, 0);
        VioWrtCharStrAtt("dark grey on cyan", 17, uint16_t(row + 1), 2, &grey, 0);
        VioSetCurPos(uint16_t(row + 2), 0, 0);
        printf("   plain again\n");
    } else {
        fprintf(stderr, "unknown scene %s\n", scene.c_str());
        return 2;
    }
    return 0;
}
