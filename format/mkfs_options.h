// mkfs.hpfs's command line, parsed with getopt_long in the manner of the
// mkfs family:
//
//   mkfs.hpfs [-cnqvwV] [-L label] [-i serial] [-l file] [--partition N]
//             [--] DEVICE-OR-IMAGE
//
// Short options bundle (-qc), an option's value may be joined to it (-LDATA)
// or follow it, long options take `--name=value` or `--name value`, and
// `--` ends the options, so that a device whose name begins with '-' can
// be named. Nothing is opened here; the label is judged by the rule of the
// boot record repair (ondisk/label.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace format {

// The mkfs family's status for a usage error.
constexpr int kMkfsUsageStatus = 2;

struct MkfsCommand {
    enum class Action { Format, Help, Version };
    Action action = Action::Format;
    std::string device;
    std::string label;              // as typed; stored cut to 11 bytes
    bool verify = false;            // -c
    bool wipe = false;              // -w
    bool quiet = false;             // -q
    bool verbose = false;           // -v
    bool dryRun = false;            // -n
    int partition = 0;              // --partition N, 0 none
    bool serialGiven = false;       // -i
    uint32_t serial = 0;
    std::string badBlocksFile;      // -l, empty none
};

// Parses argv[1..argc-1] into *command. Returns 0, or kMkfsUsageStatus
// with a one-line reason (without the program's name) in *error.
int ParseMkfsCommand(int argc, char** argv, MkfsCommand* command, std::string* error);

// A volume serial number in hexadecimal, as blkid shows it (1234-ABCD) or
// as one number (1234abcd, 0x1234ABCD): true and *serial, or false.
bool ParseSerial(const std::string& text, uint32_t* serial);

// A bad block list in the format badblocks writes: one decimal block
// number per line, here sectors of 512 bytes relative to the volume
// (`badblocks -b 512` on the volume). Blanks around a number and empty
// lines are allowed. False with "line N: ..." in *error on anything else.
bool ParseBadBlocks(const std::string& text, std::vector<uint32_t>* sectors, std::string* error);

// `text` with every byte outside 0x20..0x7E (and the backslash) written as
// \xNN, safe to print to a terminal.
std::string Escaped(const std::string& text);

// The usage text.
std::string MkfsUsage();

}  // namespace format
