/*
 * Turns the formatter's command line into an MkfsCommand and parses the two kinds of text it
 * takes: serial numbers and bad sector lists. ParseMkfsCommand checks values as it meets them,
 * then the device and the label once the options are done. Failures print nothing here: the reason
 * goes into a string for the caller, with text the user typed passed through Escaped first. The
 * bad block file is only named here; its contents come to ParseBadBlocks in a separate call.
 */
#include "format/mkfs_options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <getopt.h>

#include "cmdline/options.h"
#include "ondisk/label.h"

namespace format {

namespace {

// The leading colon makes getopt return ':' for a missing value, apart from the '?' of an unknown
// option, so the two get different messages.
constexpr char kShort[] = ":L:cwqvnVhi:l:";
// Lies above any character code, so the long-only option cannot collide with a short one.
enum LongOnly { kPartition = 1000 };

const option kLong[] = {
    {"label", required_argument, nullptr, 'L'},
    {"check", no_argument, nullptr, 'c'},
    {"wipe", no_argument, nullptr, 'w'},
    {"quiet", no_argument, nullptr, 'q'},
    {"verbose", no_argument, nullptr, 'v'},
    {"dry-run", no_argument, nullptr, 'n'},
    {"serial", required_argument, nullptr, 'i'},
    {"bad-blocks-file", required_argument, nullptr, 'l'},
    {"partition", required_argument, nullptr, kPartition},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Dropping '\r' as well lets a list with CRLF line ends parse.
std::string Trimmed(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

}  // namespace

std::string Escaped(const std::string& text) { return cmdline::Printable(text, cmdline::Backslash::kEscaped); }

// Accepts 1234ABCD, 1234-ABCD and either with a 0x prefix; the prefix goes first, so 0x1234-ABCD
// has its dash at index 4 when that is tested. On failure *serial is left as it was.
bool ParseSerial(const std::string& text, uint32_t* serial) {
    std::string digits = text;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits = digits.substr(2);
    // blkid's form: two groups of four, joined by a dash.
    if (digits.size() == 9 && digits[4] == '-') digits.erase(4, 1);
    // Eight digits of four bits fill the 32-bit value exactly, so the shift below cannot push a
    // digit out.
    if (digits.empty() || digits.size() > 8) return false;
    uint32_t v = 0;
    for (char c : digits) {
        int h = Hex(c);
        if (h < 0) return false;
        v = v << 4 | uint32_t(h);
    }
    *serial = v;
    return true;
}

// Blank lines are skipped but still counted, so the line number in an error matches the file. On
// failure the sectors read before the bad line remain in the vector.
bool ParseBadBlocks(const std::string& text, std::vector<uint32_t>* sectors, std::string* error) {
    sectors->clear();
    size_t at = 0;
    for (int line = 1; at < text.size(); ++line) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string n = Trimmed(text.substr(at, end - at));
        // Without a final newline this ends up one past the size, which the loop condition takes
        // as the end.
        at = end + 1;
        if (n.empty()) continue;
        // Checked before strtoull, which would accept a sign: "-1" must be refused, not wrapped to
        // a huge number.
        bool digits = n.find_first_not_of("0123456789") == std::string::npos;
        // strtoull sets errno only on overflow and does not clear it, so an older ERANGE would
        // reject a good number.
        errno = 0;
        unsigned long long v = digits ? std::strtoull(n.c_str(), nullptr, 10) : 0;
        // 4294967295 is the largest number that passes; ERANGE catches those too long even for
        // unsigned long long.
        if (!digits || errno == ERANGE || v > 0xFFFFFFFFull) {
            *error = "line " + std::to_string(line) + ": '" + Escaped(n) +
                     "' is not a sector number (one decimal number per line, as badblocks -b 512 writes)";
            return false;
        }
        sectors->push_back(uint32_t(v));
    }
    return true;
}

int ParseMkfsCommand(int argc, char** argv, MkfsCommand* command, std::string* error) {
    *command = MkfsCommand{};
    auto usage = [&](std::string why) {
        *error = std::move(why);
        return kMkfsUsageStatus;
    };
    // getopt keeps its place in globals: start afresh, and print nothing
    // of its own (the messages below name the option the way it was typed).
    optind = 0;
    opterr = 0;
    int opt;
    while ((opt = getopt_long(argc, argv, kShort, kLong, nullptr)) != -1) {
        switch (opt) {
        case 'L': command->label = optarg; break;
        case 'c': command->verify = true; break;
        case 'w': command->wipe = true; break;
        case 'q': command->quiet = true; break;
        case 'v': command->verbose = true; break;
        case 'n': command->dryRun = true; break;
        // Help and version return at once, so they need no device, and options after them are not
        // looked at.
        case 'h': command->action = MkfsCommand::Action::Help; return 0;
        case 'V': command->action = MkfsCommand::Action::Version; return 0;
        case 'i':
            if (!ParseSerial(optarg, &command->serial))
                return usage("invalid serial number '" + Escaped(optarg) +
                             "': up to 8 hexadecimal digits, e.g. 1234ABCD or 1234-ABCD");
            command->serialGiven = true;
            break;
        case 'l':
            if (!*optarg) return usage("option -l needs a file name");
            command->badBlocksFile = optarg;
            break;
        case kPartition:
            if (!cmdline::ParsePartition(optarg, &command->partition))
                return usage("invalid partition number '" + Escaped(optarg) + "'");
            break;
        case ':': return usage("option " + Escaped(cmdline::TypedOption(optopt, argv, optind)) + " needs a value");
        default: return usage(cmdline::UnknownOption(optopt, argv, optind, Escaped));
        }
    }
    // getopt_long has moved the operands behind the options by now, so the device may also be
    // typed before an option.
    if (optind >= argc) return usage("no device or image named");
    if (argc - optind > 1) return usage("only one device may be given");
    command->device = argv[optind];
    // The fault is a zero-based index, negative when there is none; the message counts from 1, so
    // index 3 is reported as byte 4.
    if (long at = hpfs::LabelTextFault(command->label.c_str()); at >= 0) {
        char byte[8];
        // The cast keeps a byte such as 0xE9 from being sign-extended to 0xFFFFFFE9 where char is
        // signed.
        std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(command->label[size_t(at)]));
        return usage("label '" + Escaped(command->label) + "': byte " + std::to_string(at + 1) + " (" + byte +
                     ") cannot be stored; a label may hold only printable ASCII characters (0x20 to 0x7E), "
                     "the only ones the boot record keeps");
    }
    return 0;
}

std::string MkfsUsage() {
    return "Usage: mkfs.hpfs [-cnqvwV] [-L label] [-i serial] [-l file] [--partition N] [--] DEVICE-OR-IMAGE\n"
           "Make an HPFS file system on a device, an image file or one partition of it.\n\n"
           "  -L, --label=LABEL        volume label: up to 11 printable ASCII characters\n"
           "  -c, --check              verify the surface and record bad sectors\n"
           "  -w, --wipe               write over the whole volume and record bad sectors\n"
           "  -l, --bad-blocks-file=FILE\n"
           "                           bad sectors to record: one number per line, sectors of\n"
           "                           512 bytes relative to the volume (badblocks -b 512)\n"
           "  -i, --serial=SERIAL      volume serial number in hex (1234ABCD or 1234-ABCD)\n"
           "  -n, --dry-run            print what would be made; write nothing\n"
           "  -q, --quiet              print failures only\n"
           "  -v, --verbose            print what was made\n"
           "      --partition=N        format partition N (1-4 primary, 5 on logical) of the disk\n"
           "  -h, --help               this text\n"
           "  -V, --version            print the version and exit\n";
}

}  // namespace format
