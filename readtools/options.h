// Command-line pieces both reading programs share.
#pragma once

#include <string>

namespace readtools {

constexpr int kExitOk = 0;
constexpr int kExitDamage = 1;   // something could not be read; the rest was done
constexpr int kExitUsage = 2;
constexpr int kExitCannotOpen = 3;

// Parses the value of --partition; false on a value that is no partition.
bool ParsePartition(const std::string& text, int* partition);

// "1.0" and the suite's name, for --version.
const char* Version();

}  // namespace readtools
