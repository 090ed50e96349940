// The volume check report: the HPFS check result as lines for the user.
#pragma once

#include <cstdint>

extern "C" {

// Writes one line to standard output for each set bit 0 to 16 of an HPFS
// check result (CheckHPFS), in ascending bit order; higher bits are
// ignored and a zero result prints nothing. Reads no disk.
void DisplayCheckHPFSError(uint32_t checkResult);

}  // extern "C"
