// --drive option parsing and fault files.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/drivetable.h"

using platform::ParseResult;

namespace {

// Checks how ParseDriveOptions takes drive bindings off the front of a command line and how
// ParseFaults reads the fault rules a binding may name. Argv owns a modifiable argument list that
// the parser shortens through argc and argv, and Rest shows what remains for the program. Bindings
// go into a table shared by the whole process, which FindDrive queries, so the fixture clears it
// before and after each test.
struct Argv {
    std::vector<std::string> store;
    std::vector<char*> ptrs;
    int argc = 0;
    char** argv = nullptr;
    // Pointers are taken only once store is complete, because growing the vector would move the
    // strings. The extra null gives the list the ending that main's argv has.
    explicit Argv(std::vector<std::string> args) : store(std::move(args)) {
        for (auto& s : store) ptrs.push_back(s.data());
        ptrs.push_back(nullptr);
        argc = int(store.size());
        argv = ptrs.data();
    }
    // Reads through argc and argv rather than store, so it reflects whatever the parser changed.
    std::vector<std::string> Rest() const {
        std::vector<std::string> out;
        for (int i = 0; i < argc; ++i) out.push_back(argv[i]);
        return out;
    }
};

class DriveTable : public ::testing::Test {
protected:
    void SetUp() override { platform::ClearDrives(); }
    void TearDown() override { platform::ClearDrives(); }
};

TEST_F(DriveTable, ConsumesBindingsAndLeavesTheProgramsArguments) {
    Argv a({"pelmark", "--drive", "x=disk.img,part=5,removable", "--drive=B:=floppy.img", "X:", "/L:DEMO"});
    // Covers both spellings, a separate value and one after "=", as well as a lower-case letter
    // and a letter with a colon. Parsing ends at "X:", which stays with the program.
    ASSERT_EQ(platform::ParseDriveOptions(&a.argc, &a.argv), ParseResult::Ok);
    EXPECT_EQ(a.Rest(), (std::vector<std::string>{"pelmark", "X:", "/L:DEMO"}));
    EXPECT_EQ(a.argv[a.argc], nullptr);
    const auto* x = platform::FindDrive('x');
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->letter, 'X');
    EXPECT_EQ(x->path, "disk.img");
    EXPECT_EQ(x->partition, 5);
    EXPECT_TRUE(x->removable);
    const auto* b = platform::FindDrive('B');
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->path, "floppy.img");
    // 0 stands for no partition given; explicit numbers start at 1.
    EXPECT_EQ(b->partition, 0);
    EXPECT_FALSE(b->removable);
    EXPECT_EQ(platform::FindDrive('C'), nullptr);
}

TEST_F(DriveTable, OptionsStopAtTheFirstProgramArgument) {
    Argv a({"ravelin", "X:", "--drive", "Y=a.img"});
    ASSERT_EQ(platform::ParseDriveOptions(&a.argc, &a.argv), ParseResult::Ok);
    EXPECT_EQ(a.Rest(), (std::vector<std::string>{"ravelin", "X:", "--drive", "Y=a.img"}));
    EXPECT_EQ(platform::FindDrive('Y'), nullptr);
}

TEST_F(DriveTable, DoubleDashEndsTheOptions) {
    Argv a({"castella", "--drive", "Y=a.img", "--", "--help"});
    ASSERT_EQ(platform::ParseDriveOptions(&a.argc, &a.argv), ParseResult::Ok);
    // The "--" itself is removed, and the --help after it goes to the program, so the result is Ok
    // and not Help.
    EXPECT_EQ(a.Rest(), (std::vector<std::string>{"castella", "--help"}));
}

TEST_F(DriveTable, HelpIsReported) {
    Argv a({"pelmark", "--help"});
    EXPECT_EQ(platform::ParseDriveOptions(&a.argc, &a.argv), ParseResult::Help);
    EXPECT_NE(std::string(platform::DriveOptionsHelp()).find("--drive LETTER=PATH"), std::string::npos);
}

TEST_F(DriveTable, BadBindingsAreRefusedAndBindNothing) {
    const std::vector<std::vector<std::string>> cases = {
        {"p", "--drive"},                               // no value
        {"p", "--drive", "disk.img"},                   // no letter
        {"p", "--drive", "XY=disk.img"},                // not a letter
        {"p", "--drive", "1=disk.img"},
        {"p", "--drive", "X="},                         // no path
        {"p", "--drive", "X=disk.img,part=0"},          // partitions count from 1
        {"p", "--drive", "X=disk.img,part=abc"},
        {"p", "--drive", "X=disk.img,prat=1"},          // unknown option
        {"p", "--drive", "X=disk.img,"},                // empty option
        {"p", "--drive", "X=disk.img,faults=/nonexistent/faults"},
        {"p", "--drive", "X=a.img", "--drive", "x=b.img"},  // bound twice
        {"p", "--drive", "X=disk.img,part=1,part=2"},   // which partition?
        {"p", "--drive", "X=disk.img,part=1,part=1"},
        {"p", "--drive", "X=disk.img,removable,removable"},
        {"p", "--drive", "X=disk.img,faults=/"},        // a directory reads as empty
        {"p", "--drive", "X=disk.img,faults=/dev/null"},  // not a regular file
    };
    for (const auto& c : cases) {
        // SetUp runs once for the whole test, so each case has to empty the table itself.
        platform::ClearDrives();
        Argv a(c);
        EXPECT_EQ(platform::ParseDriveOptions(&a.argc, &a.argv), ParseResult::Error) << c.back();
        // Holds for the case that binds X twice as well: its first binding is valid on its own,
        // yet it must not remain after the error.
        EXPECT_EQ(platform::FindDrive('X'), nullptr) << c.back();
    }
}

TEST_F(DriveTable, FaultFileIsReadWithTheBinding) {
    {
        // The inner block closes the stream, so the text is on disk before the parser opens the
        // file.
        std::ofstream f("faults.txt");
        f << "# bad spots\n37 read 23\n100-109 write 19   # protected\n-63--60 any 27\n0x20 verify,read 30\n";
    }
    Argv a({"p", "--drive", "X=disk.img,faults=faults.txt"});
    ASSERT_EQ(platform::ParseDriveOptions(&a.argc, &a.argv), ParseResult::Ok);
    const auto* x = platform::FindDrive('X');
    ASSERT_NE(x, nullptr);
    // Five lines give four rules, since the comment line adds none.
    ASSERT_EQ(x->faults.size(), 4u);
    EXPECT_EQ(x->faults[0].first, 37);
    EXPECT_EQ(x->faults[0].last, 37);
    EXPECT_TRUE(x->faults[0].read);
    EXPECT_FALSE(x->faults[0].write);
    EXPECT_EQ(x->faults[0].error, 23u);
    EXPECT_EQ(x->faults[1].first, 100);
    EXPECT_EQ(x->faults[1].last, 109);
    EXPECT_TRUE(x->faults[1].write);
    // In "-63--60" the first and third dashes are signs and the second separates the range.
    EXPECT_EQ(x->faults[2].first, -63);
    EXPECT_EQ(x->faults[2].last, -60);
    // "any" turns on read, write and verify together.
    EXPECT_TRUE(x->faults[2].read && x->faults[2].write && x->faults[2].verify);
    EXPECT_EQ(x->faults[3].first, 0x20);
    EXPECT_TRUE(x->faults[3].verify && x->faults[3].read && !x->faults[3].write);
    EXPECT_EQ(x->faultsFile, "faults.txt");
}

TEST_F(DriveTable, MalformedFaultLinesAreRefused) {
    const std::vector<std::string> bad = {
        "37", "37 read", "37 read 0", "37 read 70000", "37 scribble 23", "20-10 read 23",
        "x read 23", "37 read 23 extra", "37 read,, 23",
    };
    for (const auto& line : bad) {
        std::vector<platform::FaultRule> rules;
        std::string error;
        EXPECT_FALSE(platform::ParseFaults(line + "\n", &rules, &error)) << line;
        EXPECT_NE(error.find("line 1"), std::string::npos) << line;
    }
    std::vector<platform::FaultRule> rules;
    std::string error;
    // Blank lines and comments alone are valid input and yield no rules.
    EXPECT_TRUE(platform::ParseFaults("\n# nothing\n   \n", &rules, &error));
    EXPECT_TRUE(rules.empty());
}

}  // namespace
