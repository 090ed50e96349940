// Pieces of the programs' command lines that are the same in all of them:
// the version, the --partition number, the words for an option getopt_long
// did not take, and text made safe to print in a message.
//
// Each program keeps its own option table and its own messages around
// these; nothing here prints or exits.
#pragma once

#include <string>

namespace cmdline {

// What --version prints after the program's name.
constexpr char kVersion[] = "(hpfs-tools) 1.0";

// The value of --partition: a decimal number from 1 to 255 (as strtol
// reads it: leading blanks and a sign allowed, nothing after it). False
// on anything else, *partition unchanged.
bool ParsePartition(const std::string& text, int* partition);

// The option getopt_long just looked at (`letter` its optopt, `at` its
// optind), as it was typed: a long one by its name without "=value", a
// short one, perhaps inside a bundle, by its letter.
std::string TypedOption(int letter, char** argv, int at);

// Why getopt_long returned '?' for that option: "option --x takes no
// value" for a long option given one, else "unknown option -x" or
// "unknown option --x". The option's text goes through `escape`.
std::string UnknownOption(int letter, char** argv, int at, std::string (*escape)(const std::string&));

// Whether Printable writes a backslash as \x5C too (where a backslash of
// its own would read as the start of an escape).
enum class Backslash { kKept, kEscaped };

// `text` with every byte outside 0x20..0x7E written \xHH, safe to print
// on a terminal.
std::string Printable(const std::string& text, Backslash backslash);

}  // namespace cmdline
