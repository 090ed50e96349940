// DisplayCheckHPFSError: one line per failed volume check.
#include "display/check_report.h"

#include <cstdio>

#include "drive/check_findings.h"

// The rows are in ascending bit order, so the lines come out in it; a bit
// without a row (above the last one) prints nothing.
extern "C" void DisplayCheckHPFSError(uint32_t checkResult) {
    for (const CheckFinding& row : kHpfsCheckFindings)
        if (checkResult & row.bit) std::printf("%s", row.line);
}
