// --report: how fragmented a volume is, read from its sectors without
// changing anything: files by number of runs, the most fragmented files,
// and free space by the length of its runs.
#pragma once

#include <string>

namespace defrag {

// Reads `device` (partition `partition`, 0: the first HPFS one) read-only
// from the directory typed as `typedDir` ("/A/B", as the other programs
// take a typed path) down and prints the report. Exit code: 0, or 3 when
// the volume cannot be opened or read or has no such directory.
int Report(const char* program, const std::string& device, int partition, const std::string& typedDir);

}  // namespace defrag
