// The command-line pieces the programs share: partition numbers, the
// words for options getopt_long did not take, printable text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmdline/options.h"

namespace {

std::string Kept(const std::string& s) { return cmdline::Printable(s, cmdline::Backslash::kKept); }

// argv as getopt_long leaves it, with `at` just past the option.
struct Argv {
    // The pointers lead into the strings of words_, so they hold only while this object lives and
    // words_ stays unchanged; a copy would still point into the original. The closing null ends
    // the list as in a real argv.
    explicit Argv(std::vector<std::string> words) : words_(std::move(words)) {
        for (std::string& w : words_) ptrs_.push_back(w.data());
        ptrs_.push_back(nullptr);
    }
    char** get() { return ptrs_.data(); }
    std::vector<std::string> words_;
    std::vector<char*> ptrs_;
};

TEST(CmdlineOptions, PartitionNumbersFromOneTo255) {
    int p = 7;
    EXPECT_TRUE(cmdline::ParsePartition("1", &p));
    EXPECT_EQ(p, 1);
    EXPECT_TRUE(cmdline::ParsePartition("255", &p));
    EXPECT_EQ(p, 255);
    for (const char* bad : {"", "0", "256", "5x", "0x5x", "99999999999999999999", "-1"}) {
        SCOPED_TRACE(bad);
        // Back to 7 each time, so a refused text that still wrote to the output would show.
        p = 7;
        EXPECT_FALSE(cmdline::ParsePartition(bad, &p));
        EXPECT_EQ(p, 7);
    }
    EXPECT_TRUE(cmdline::ParsePartition("010", &p));   // decimal, not octal
    EXPECT_EQ(p, 10);
}

TEST(CmdlineOptions, OptionsNamedAsTyped) {
    Argv a({"prog", "--undo=x", "-qz", "--nothing"});
    // Index 2 is just past --undo=x, so argv[1] is named, without its value.
    EXPECT_EQ(cmdline::TypedOption('u', a.get(), 2), "--undo");
    // In the cluster -qz the letter passed decides which option is named.
    EXPECT_EQ(cmdline::TypedOption('z', a.get(), 3), "-z");
    EXPECT_EQ(cmdline::TypedOption(0, a.get(), 4), "--nothing");
    EXPECT_EQ(cmdline::TypedOption(0, a.get(), 0), "");
}

TEST(CmdlineOptions, UnknownOptionsAndValuesNotTaken) {
    Argv a({"prog", "--help=yes", "-qz", "--nothing=1", "--long-only=1"});
    EXPECT_EQ(cmdline::UnknownOption('h', a.get(), 2, Kept), "option --help takes no value");
    EXPECT_EQ(cmdline::UnknownOption('z', a.get(), 3, Kept), "unknown option -z");
    EXPECT_EQ(cmdline::UnknownOption(0, a.get(), 4, Kept), "unknown option --nothing");
    // A code of 0 in the call above gives the unknown message; 1000, also for a long option with a
    // value, gives the no-value one.
    EXPECT_EQ(cmdline::UnknownOption(1000, a.get(), 5, Kept), "option --long-only takes no value");
    Argv b({"prog", "--caf\xC3\xA9"});
    EXPECT_EQ(cmdline::UnknownOption(0, b.get(), 2, Kept), "unknown option --caf\\xC3\\xA9");
}

TEST(CmdlineOptions, PrintableTextEscapesWhatATerminalWouldTakeAsControl) {
    EXPECT_EQ(Kept(std::string("a\x01\x7F b\\", 6)), "a\\x01\\x7F b\\");
    // Only kEscaped turns a backslash into \x5C; the call above keeps it.
    EXPECT_EQ(cmdline::Printable("a\\b\xFF", cmdline::Backslash::kEscaped), "a\\x5Cb\\xFF");
}

}  // namespace
