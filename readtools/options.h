// Command-line pieces both reading programs share.
#pragma once

#include <cstdio>

namespace readtools {

constexpr int kExitOk = 0;
constexpr int kExitDamage = 1;   // something could not be read; the rest was done
constexpr int kExitUsage = 2;
constexpr int kExitCannotOpen = 3;

// The options every reading program takes, as getopt_long returned them:
// 'p' (--partition, into *partition), 'h' (--help), 'V' (--version), and
// anything getopt_long could not match. Returns -1 when the run goes on,
// else the exit code to end it with; messages and the usage text (through
// `usage`) are written here.
int CommonOption(int c, const char* arg, const char* program, void (*usage)(FILE*), int* partition);

}  // namespace readtools
