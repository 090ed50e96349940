// mkfs.hpfs's command line: getopt_long's forms, the serial number and the
// bad block list formats, and the labels refused before anything is opened.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/mkfs_options.h"

namespace {

using format::MkfsCommand;

struct Parsed {
    int status;
    MkfsCommand c;
    std::string error;
};

// Builds the argument vector main would get. The args are a copy owned by this function, so the
// parser gets writable, zero-terminated strings that live until the parse is over, but no longer:
// a pointer into them must not be used after the return.
Parsed Parse(std::vector<std::string> args) {
    std::vector<char*> argv;
    static char name[] = "mkfs.hpfs";
    argv.push_back(name);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    Parsed p{};
    // The closing null pointer is in the vector but not in the count: {"-q", "img"} makes four
    // elements, a count of 3 and a null at argv[3].
    p.status = format::ParseMkfsCommand(int(argv.size()) - 1, argv.data(), &p.c, &p.error);
    return p;
}

// One accepted command line and the full command expected from it. The flags stand in the order
// verify, wipe, quiet, verbose, dryRun, so "-qc" expects true, false, true, false, false.
// serialGiven is separate from serial because 0 is a valid serial: "-i0" expects true and 0, no
// option at all false and 0.
struct FormCase {
    const char* name;
    std::vector<std::string> args;
    const char* device;
    const char* label;
    bool verify, wipe, quiet, verbose, dryRun;
    int partition;
    bool serialGiven;
    uint32_t serial;
    const char* badFile;
};

// Each row states every field, so an option that also changes a field it should leave alone fails
// its row. In "-qvL DATA" the first two letters are flags and L, last in the bundle, takes the
// next argument. Partition 0 stands for none given, which is why the error table below expects an
// explicit 0 to be refused.
TEST(MkfsOptions, TheFormsOfTheCommandLine) {
    const FormCase cases[] = {
        {"device alone", {"img"}, "img", "", false, false, false, false, false, 0, false, 0, ""},
        {"bundled flags", {"-qc", "img"}, "img", "", true, false, true, false, false, 0, false, 0, ""},
        {"bundle ending in a value", {"-qvL", "DATA", "img"}, "img", "DATA", false, false, true, true, false, 0, false, 0, ""},
        {"value joined to its letter", {"-LDATA", "img"}, "img", "DATA", false, false, false, false, false, 0, false, 0, ""},
        {"--label=X", {"--label=My Disk", "img"}, "img", "My Disk", false, false, false, false, false, 0, false, 0, ""},
        {"--label X", {"--label", "X", "img"}, "img", "X", false, false, false, false, false, 0, false, 0, ""},
        {"options after the device", {"img", "-w", "-L", "LATE"}, "img", "LATE", false, true, false, false, false, 0, false, 0, ""},
        {"-- ends the options", {"-q", "--", "-w"}, "-w", "", false, false, true, false, false, 0, false, 0, ""},
        {"-n dry run", {"-n", "img"}, "img", "", false, false, false, false, true, 0, false, 0, ""},
        {"--dry-run", {"--dry-run", "img"}, "img", "", false, false, false, false, true, 0, false, 0, ""},
        {"-v verbose", {"-v", "img"}, "img", "", false, false, false, true, false, 0, false, 0, ""},
        {"-i in blkid's form", {"-i", "1234-abcd", "img"}, "img", "", false, false, false, false, false, 0, true, 0x1234ABCD, ""},
        {"--serial=0x...", {"--serial=0xDEADBEEF", "img"}, "img", "", false, false, false, false, false, 0, true, 0xDEADBEEF, ""},
        {"-i 0 is a serial too", {"-i0", "img"}, "img", "", false, false, false, false, false, 0, true, 0, ""},
        {"-l FILE", {"-l", "bad.txt", "img"}, "img", "", false, false, false, false, false, 0, false, 0, "bad.txt"},
        {"--bad-blocks-file=FILE", {"--bad-blocks-file=b", "img"}, "img", "", false, false, false, false, false, 0, false, 0, "b"},
        {"--partition N", {"--partition", "5", "img"}, "img", "", false, false, false, false, false, 5, false, 0, ""},
        {"--partition=N", {"--partition=1", "-cw", "img"}, "img", "", true, true, false, false, false, 1, false, 0, ""},
        {"a later label wins", {"-L", "ONE", "-L", "TWO", "img"}, "img", "TWO", false, false, false, false, false, 0, false, 0, ""},
        {"an empty label is none", {"-L", "", "img"}, "img", "", false, false, false, false, false, 0, false, 0, ""},
        {"a long label is kept whole here", {"-L", "ThirteenChars", "img"}, "img", "ThirteenChars", false, false, false, false, false, 0, false, 0, ""},
    };
    for (const FormCase& c : cases) {
        Parsed p = Parse(c.args);
        // ASSERT leaves the whole test at the first command line that is refused, so the fields
        // below are compared only after a successful parse.
        ASSERT_EQ(p.status, 0) << c.name << ": " << p.error;
        EXPECT_EQ(p.c.action, MkfsCommand::Action::Format) << c.name;
        // EXPECT_EQ compares text only when one side is a string object; two plain char pointers
        // would be compared by address.
        EXPECT_EQ(p.c.device, c.device) << c.name;
        EXPECT_EQ(p.c.label, c.label) << c.name;
        EXPECT_EQ(p.c.verify, c.verify) << c.name;
        EXPECT_EQ(p.c.wipe, c.wipe) << c.name;
        EXPECT_EQ(p.c.quiet, c.quiet) << c.name;
        EXPECT_EQ(p.c.verbose, c.verbose) << c.name;
        EXPECT_EQ(p.c.dryRun, c.dryRun) << c.name;
        EXPECT_EQ(p.c.partition, c.partition) << c.name;
        EXPECT_EQ(p.c.serialGiven, c.serialGiven) << c.name;
        EXPECT_EQ(p.c.serial, c.serial) << c.name;
        EXPECT_EQ(p.c.badBlocksFile, c.badFile) << c.name;
    }
}

// Status 0 without a device is special to these two actions: "-q" alone is an error in the table
// further down. The rows also cover a device given along with --help and V found inside a bundle.
TEST(MkfsOptions, HelpAndVersionNeedNoDevice) {
    const struct {
        std::vector<std::string> args;
        MkfsCommand::Action action;
    } cases[] = {
        {{"-V"}, MkfsCommand::Action::Version},
        {{"--version"}, MkfsCommand::Action::Version},
        {{"-h"}, MkfsCommand::Action::Help},
        {{"--help", "img"}, MkfsCommand::Action::Help},
        {{"-qV"}, MkfsCommand::Action::Version},
    };
    for (const auto& c : cases) {
        Parsed p = Parse(c.args);
        EXPECT_EQ(p.status, 0) << c.args[0];
        EXPECT_EQ(p.c.action, c.action) << c.args[0];
    }
}

struct ErrorCase {
    const char* name;
    std::vector<std::string> args;
    const char* says;  // part of the reason
};

// A missing value can be shown only at the end of the line: in "-L img" the image name would be
// taken as the label. For "-qZ" the message must name the letter, not the whole bundle.
// "12-345678" has eight hex digits and fails only because its dash does not follow the fourth.
TEST(MkfsOptions, UsageErrorsSayWhat) {
    const ErrorCase cases[] = {
        {"no device", {"-q"}, "no device"},
        {"two devices", {"a.img", "b.img"}, "only one device"},
        {"unknown short option", {"-Z", "img"}, "unknown option -Z"},
        {"unknown letter in a bundle", {"-qZ", "img"}, "unknown option -Z"},
        {"unknown long option", {"--bogus=1", "img"}, "unknown option --bogus"},
        {"a value for a flag", {"--quiet=yes", "img"}, "--quiet takes no value"},
        {"-L without a value", {"img", "-L"}, "-L needs a value"},
        {"--label without a value", {"img", "--label"}, "--label needs a value"},
        {"-i without a value", {"img", "-i"}, "-i needs a value"},
        {"a serial that is not hex", {"-i", "12G4", "img"}, "invalid serial"},
        {"a serial too long", {"-i", "123456789", "img"}, "invalid serial"},
        {"a serial dashed wrongly", {"-i", "12-345678", "img"}, "invalid serial"},
        {"an empty -l", {"-l", "", "img"}, "-l needs a file name"},
        {"partition 0", {"--partition", "0", "img"}, "invalid partition number"},
        {"partition not a number", {"--partition=x", "img"}, "invalid partition number"},
    };
    for (const ErrorCase& c : cases) {
        Parsed p = Parse(c.args);
        EXPECT_EQ(p.status, format::kMkfsUsageStatus) << c.name;
        // Only a part of the message is looked for, so its wording around that part may change
        // without breaking the test.
        EXPECT_NE(p.error.find(c.says), std::string::npos) << c.name << ": " << p.error;
    }
}

// Only a label the boot record repair keeps may be stored: every byte
// printable ASCII. The whole text typed is judged, so a character of
// several bytes is never cut in two by the 11-byte field.
TEST(MkfsOptions, LabelsTheBootRecordCannotKeepAreRefused) {
    // Byte positions in the messages count from 1: ten letters put 0xC3 at byte 11, twelve put it
    // at byte 13. Literals such as "\xBC" "d" are split because a hex escape takes every hex digit
    // that follows, and the d would become part of it.
    const struct {
        const char* name;
        const char* label;
        bool refused;
        const char* says;
    } cases[] = {
        {"UTF-8 umlaut", "S\xC3\xBC" "d", true, "byte 2 (0xC3)"},
        {"UTF-8 cut by the field", "ABCDEFGHIJ\xC3\xA9", true, "byte 11 (0xC3)"},
        {"UTF-8 behind the field", "ABCDEFGHIJKL\xC3\xA9", true, "byte 13 (0xC3)"},
        {"a control byte", "A\x01" "B", true, "byte 2 (0x01)"},
        {"an escape sequence", "\x1B[2J", true, "byte 1 (0x1B)"},
        {"a tab", "A\tB", true, "byte 2 (0x09)"},
        {"DEL", "AB\x7F", true, "byte 3 (0x7F)"},
        {"a Latin-1 byte", "Caf\xE9", true, "byte 4 (0xE9)"},
        {"blank and tilde", " ~", false, ""},
        {"punctuation and digits", "OS/2-1.3!", false, ""},
        {"lower case", "data", false, ""},
    };
    for (const auto& c : cases) {
        Parsed p = Parse({"-L", c.label, "img"});
        EXPECT_EQ(p.status, c.refused ? format::kMkfsUsageStatus : 0) << c.name;
        // For accepted labels the status alone is checked; their says column is empty and unused.
        if (c.refused) {
            EXPECT_NE(p.error.find(c.says), std::string::npos) << c.name << ": " << p.error;
            EXPECT_NE(p.error.find("0x20 to 0x7E"), std::string::npos) << c.name;
            // The reason never carries the raw bytes to the terminal.
            for (char ch : p.error) EXPECT_TRUE(ch >= 0x20 && ch <= 0x7E) << c.name;
        }
    }
}

TEST(MkfsOptions, BadBlockLists) {
    const struct {
        const char* name;
        const char* text;
        bool ok;
        std::vector<uint32_t> sectors;
        const char* says;
    } cases[] = {
        {"badblocks output", "1000\n1001\n5000\n", true, {1000, 1001, 5000}, ""},
        {"no final newline", "7\n8", true, {7, 8}, ""},
        {"empty file", "", true, {}, ""},
        {"blanks and empty lines", "  12 \n\n\t13\r\n", true, {12, 13}, ""},
        {"the largest sector", "4294967295\n", true, {4294967295u}, ""},
        {"too large", "4294967296\n", false, {}, "line 1"},
        {"negative", "5\n-3\n", false, {}, "line 2"},
        {"two on a line", "5 6\n", false, {}, "line 1"},
        {"hex", "0x10\n", false, {}, "line 1"},
        {"words", "1\n2\nbad\n", false, {}, "line 3: 'bad'"},
    };
    // The list and the message are new for each row, so sectors of an earlier row cannot make a
    // later one pass or fail.
    for (const auto& c : cases) {
        std::vector<uint32_t> got;
        std::string error;
        EXPECT_EQ(format::ParseBadBlocks(c.text, &got, &error), c.ok) << c.name;
        // After a refusal only the message is checked; what the list then holds is left open, so
        // callers should not rely on it.
        if (c.ok) {
            EXPECT_EQ(got, c.sectors) << c.name;
        } else {
            EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
        }
    }
}

// The refused texts include some that strtoul would take in whole or in part: it accepts the sign
// of "-1" and stops quietly at the blank in "1 2" or the underscore in "1234_ABCD". A prefix with
// no digits behind it is refused like an empty text.
TEST(MkfsOptions, SerialNumbers) {
    const struct {
        const char* text;
        bool ok;
        uint32_t serial;
    } cases[] = {
        {"1234ABCD", true, 0x1234ABCD}, {"1234-abcd", true, 0x1234ABCD}, {"0x1f", true, 0x1F},
        {"0XFFFFFFFF", true, 0xFFFFFFFF}, {"7", true, 7},         {"", false, 0},
        {"0x", false, 0},                 {"1234_ABCD", false, 0}, {"-1", false, 0},
        {"123-4ABCD", false, 0},          {"1 2", false, 0},
    };
    for (const auto& c : cases) {
        // Reset for each row so that a parser that returns true without storing a serial cannot
        // pass on the value of the row before.
        uint32_t got = 0;
        EXPECT_EQ(format::ParseSerial(c.text, &got), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(got, c.serial) << c.text;
        }
    }
}

}  // namespace
