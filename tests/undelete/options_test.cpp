// hpfs-undelete's command line: what each form asks for, and the usage
// errors, each with the reason it prints.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "undelete/options.h"
#include "undelete/session.h"

namespace {

using undelete::Command;

// One command line and its expected outcome. The action is compared only when status is 0 and the
// error text only otherwise, so the unused one of the two is just a filler.
struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    Command::Action action;
    const char* error;  // part of the reason, for usage errors
};

// Takes the arguments by value because the parser needs writable strings and the program name has
// to go in front. The pointers are collected after that insertion, which can move the strings. The
// closing null is not counted in argc.
int Parse(std::vector<std::string> args, Command* c, std::string* error) {
    args.insert(args.begin(), "hpfs-undelete");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return undelete::ParseCommand(int(args.size()), argv.data(), c, error);
}

TEST(UndeleteOptions, FormsAndUsageErrors) {
    using A = Command::Action;
    // The fnode 4294967296 is 2 to the 32nd, which would turn into 0 if it were cut to 32 bits
    // instead of refused. The help row names no image and still succeeds.
    const Case cases[] = {
        {"a listing by default", {"disk.img"}, 0, A::List, ""},
        {"--list", {"-l", "--partition=2", "disk.img"}, 0, A::List, ""},
        {"fnodes, repeated and in lists", {"-f", "100", "--fnode=200,300", "-f400", "disk.img"}, 0, A::Undelete, ""},
        {"--fnode N... after the image", {"disk.img", "--fnode", "100", "200", "300"}, 0, A::Undelete, ""},
        {"names and all, a dry run", {"--name", "*.TXT", "-an", "disk.img"}, 0, A::Undelete, ""},
        {"with an undo file", {"--all", "-u", "x.undo", "disk.img"}, 0, A::Undelete, ""},
        {"apply, the image given", {"--apply-undo", "x.undo", "disk.img"}, 0, A::ApplyUndo, ""},
        {"apply, the image the file names", {"--apply-undo=x.undo"}, 0, A::ApplyUndo, ""},
        {"-- before a name that begins with -", {"--all", "--", "-disk.img"}, 0, A::Undelete, ""},
        {"help wins", {"--all", "--help"}, 0, A::Help, ""},
        {"no image", {"--all"}, 2, A::List, "no image or device named"},
        {"two images", {"a.img", "b.img"}, 2, A::List, "only one image"},
        {"a bad fnode", {"-f", "12x", "a.img"}, 2, A::List, "invalid fnode sector '12x'"},
        {"an fnode past 31 bits", {"-f", "4294967296", "a.img"}, 2, A::List, "invalid fnode sector"},
        {"a bad partition", {"--partition", "0", "a.img"}, 2, A::List, "invalid partition number '0'"},
        {"list and select", {"-l", "-a", "a.img"}, 2, A::List, "give one or the other"},
        {"dry run without a selection", {"-n", "a.img"}, 2, A::List, "go with --fnode"},
        {"dry run and undo", {"-a", "-n", "-u", "x", "a.img"}, 2, A::List, "nothing to undo"},
        {"apply with a selection", {"--apply-undo", "x", "-a", "a.img"}, 2, A::List, "takes no --list"},
        {"apply with a partition", {"--apply-undo", "x", "--partition", "1", "a.img"}, 2, A::List, "takes the partition"},
        {"a value missing", {"a.img", "--undo"}, 2, A::List, "option --undo needs a value"},
        {"a short option's value missing", {"a.img", "-f"}, 2, A::List, "option -f needs a value"},
        {"unknown", {"-z", "a.img"}, 2, A::List, "unknown option -z"},
        {"a value given to a flag", {"--all=yes", "a.img"}, 2, A::List, "takes no value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh for each row, so no action or message left by one command line can satisfy the
        // next.
        Command cmd;
        std::string error;
        EXPECT_EQ(Parse(c.args, &cmd, &error), c.status);
        if (c.status == 0) {
            EXPECT_EQ(cmd.action, c.action);
        } else {
            // Only a part of the reason has to match; the whole text is printed on failure.
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
    // These two are reused by the calls below, which therefore also check that a parse starts
    // afresh: the second expects 100, 200 and 300 alone, not added to the four fnodes of the
    // first.
    Command cmd;
    std::string error;
    ASSERT_EQ(Parse({"-f", "100", "--fnode=200,300", "-f400", "--name", "a*", "--name=b?", "disk.img"}, &cmd, &error), 0);
    EXPECT_EQ(cmd.fnodes, (std::vector<uint32_t>{100, 200, 300, 400}));
    EXPECT_EQ(cmd.names, (std::vector<std::string>{"a*", "b?"}));
    EXPECT_EQ(cmd.image, "disk.img");
    // With the image named first, all the bare numbers after --fnode are sectors, and none is
    // taken for a second image.
    ASSERT_EQ(Parse({"disk.img", "--fnode", "100", "200", "300"}, &cmd, &error), 0);
    EXPECT_EQ(cmd.fnodes, (std::vector<uint32_t>{100, 200, 300}));
    EXPECT_EQ(cmd.image, "disk.img");
    ASSERT_EQ(Parse({"-f", "7", "8", "9"}, &cmd, &error), 0);  // numbers only: the last is the image
    EXPECT_EQ(cmd.fnodes, (std::vector<uint32_t>{7, 8}));
    EXPECT_EQ(cmd.image, "9");
    EXPECT_EQ(Parse({"a.img", "b.img"}, &cmd, &error), 2);  // without --fnode, numbers are no sectors
    ASSERT_EQ(Parse({"--apply-undo=x.undo"}, &cmd, &error), 0);
    EXPECT_EQ(cmd.applyFile, "x.undo");
    EXPECT_EQ(cmd.image, "");
}

// Covers the flag bits alone, together and beside a failure code. 0xC0000000 is 0x80000000 plus
// 0x40000000 and yields both remarks, the changed name first; 0x40000008 gives the reason for code
// 8 followed by the changed-name remark.
TEST(UndeleteOptions, ResultWordsSayEveryBit) {
    EXPECT_EQ(undelete::ResultWords(0, "\\A\\B"), "undeleted as \\A\\B");
    EXPECT_EQ(undelete::ResultWords(0x40000000, "\\B!1"), "undeleted as \\B!1; under a changed name");
    EXPECT_EQ(undelete::ResultWords(0xC0000000, "\\B!1"),
              "undeleted as \\B!1; under a changed name; its extended attributes were unusable and were dropped");
    EXPECT_EQ(undelete::ResultWords(7, ""), "not undeleted: some of its sectors are in use again");
    EXPECT_NE(undelete::ResultWords(0x40000008, "").find("name!99 are taken); under a changed name"), std::string::npos);
    // A control byte and a lone 0xE9, which is not complete UTF-8, must come out as visible hex
    // text. The doubled backslashes in the expected string stand for single ones.
    EXPECT_EQ(undelete::Escaped("a\x01\xE9"), "a\\x01\\xE9");
}

}  // namespace
