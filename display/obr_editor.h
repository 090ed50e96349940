// The boot record editor: the drive record's copy of the volume boot
// record (`obr`), field by field on the console, in on-disk order.
//
// For each field the current value is shown with a prompt (HPFS or FAT
// wording after `isHPFS`) and one line is read from standard input:
//  - an empty line, or the end of input, keeps the field;
//  - numbers convert like the C library's unsigned conversion in automatic
//    base (0x... hexadecimal, 0... octal, else decimal; conversion stops at
//    the first character that does not fit; text that is not a number is
//    0). A value is stored when it is below the field's limit (256 for byte
//    fields, 65536 for word fields); 32-bit fields take any value that
//    fits 32 bits, a negative one as its unsigned wrap (-1 is 4294967295);
//    numbers beyond 32 bits are ignored. The rules the prompts speak of
//    ("must be 512", "power of 2") are not enforced;
//  - text fields take 1 to 8 characters (OEM name, format; blank padded)
//    or 1 to 11 (label; zero padded) as typed; longer text is ignored;
//  - a line longer than 255 characters is ignored whole (the field keeps
//    its value) and read to its end, so the next prompt reads the next line.
// Nothing is written to disk and nothing is enforced beyond the limits: the
// caller shows the result and decides whether to write it.
//
// The media descriptor the prompt says the field "must be" comes from
// Ruddock's recommended device parameters for the drive.
#pragma once

#include "drive/drive.h"

extern "C" {

void ModifyOBR(DriveRecord* drive);

}  // extern "C"
