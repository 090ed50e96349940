// The volume check report: the HPFS check result as lines for the user.
#pragma once

#include <cstdint>

extern "C" {

// Writes to standard output the line of each row of kHpfsCheckFindings
// (drive/check_findings.h) whose bit is set in an HPFS check result
// (CheckHPFS), in ascending bit order; bits without a row are ignored and
// a zero result prints nothing. Reads no disk.
void DisplayCheckHPFSError(uint32_t checkResult);

}  // extern "C"
