// The three standard descriptors, before a program opens anything.
//
// A program started with one of them closed (`>&-`, `2>&-`, `<&-`) would
// get that number for the first file it opens, an image or a device, and
// then print its screen text into the volume or read its answers from it.
// A pipe whose reader has gone (`| head`) would end it with SIGPIPE in the
// middle of writing a volume. Every program calls this first thing in
// main.
#pragma once

namespace platform {

// The exit code of a program that could not secure them (EX_OSERR); no
// program uses it for anything else.
constexpr int kExitNoStandardStreams = 71;

// Opens /dev/null (or, without one, a descriptor that refuses every
// transfer) onto each of 0, 1 and 2 that is closed, and ignores SIGPIPE so
// that output nobody reads fails quietly (EPIPE) instead of ending the
// run. False when a descriptor could not be filled; the program must then
// not open a drive.
bool SecureStandardStreams();

// Called when a run is about to write a volume: from now on a hangup (the
// terminal closed, the session gone) no longer ends it, for a volume
// written half way is neither the old one nor a new one. Its output is
// lost; the interrupt and termination signals still end it.
void KeepRunningWithoutTerminal();

}  // namespace platform
