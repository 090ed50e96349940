// Asks questions the way the programs do and reports the answers, for the
// pipe and terminal tests.
//   key_probe [yn|choice|line|mixed|signal]...
// Each argument asks one question; answers are printed one per line.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/doscalls.h"
#include "platform/keys.h"

int main(int argc, char** argv) {
    bool handled = false;
    for (int i = 1; i < argc; ++i) {
        const char* what = argv[i];
        if (!strcmp(what, "exit7")) {
            // Handlers as a program installs them; the next questions then
            // wait, and an interrupt ends the run with 7.
            platform::InstallSignalExit(7);
            handled = true;
            continue;
        }
        if (!strcmp(what, "yn")) {
            printf("   Please type Y or N\n\n");
            printf("answer %s\n", keys::AskYesNo() ? "yes" : "no");
        } else if (!strcmp(what, "choice")) {
            printf("   Please type H or F\n\n");
            int c = keys::AskChoice("hf");
            printf("choice %c\n", c == kKeyEof ? '-' : char(c));
        } else if (!strcmp(what, "key")) {
            printf("   Hit a key\n");
            int c = keys::ReadKey();
            if (c == kKeyEof)
                printf("key eof\n");
            else
                printf("key %d\n", c);
        } else if (!strcmp(what, "line")) {
            printf("   Enter a line\n");
            char line[8];
            if (keys::ReadLine(line, sizeof line))
                printf("line [%s]\n", line);
            else
                printf("line eof\n");
        } else {
            fprintf(stderr, "unknown question %s\n", what);
            return 2;
        }
    }
    (void)handled;
    return 0;
}
