// The bytes terminals send for keys, and hpfs-edit's command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "edit/editor.h"
#include "edit/key_input.h"
#include "edit/options.h"
#include "platform/drivetable.h"

namespace {

// Feeds raw terminal bytes and argument lists to the editor's two parsers and compares what comes
// out. Keys drains a byte source through ReadKey, so one string can give several key names, while
// Parse builds an argument vector as main would get it and returns exit code, command and error
// text together. The drive binding test also uses the drive table behind the platform calls, and
// clears it before and after so that no letter reaches another test.
std::vector<std::string> Keys(const std::string& bytes) {
    edit::StringByteSource in(bytes);
    std::vector<std::string> names;
    for (;;) {
        edit::Key k = edit::ReadKey(in);
        // This is the loop's only way out, so ReadKey must report End_ once the bytes are used up,
        // even after a sequence that was cut short.
        if (k.kind == edit::KeyKind::End_) break;
        names.push_back(edit::KeyName(k));
    }
    return names;
}

TEST(EditKeys, SequencesOfTheCommonTerminals) {
    // Two of the literals below are split, as in "\x1b" "3", because a hex escape takes every hex
    // digit that follows it: unsplit, the 3 would become part of the escape.
    struct Case {
        const char* bytes;
        const char* name;
    } cases[] = {
        {"\x1bOP", "F1"},      {"\x1bOQ", "F2"},      {"\x1bOR", "F3"},      {"\x1bOS", "F4"},
        {"\x1b[11~", "F1"},    {"\x1b[14~", "F4"},    {"\x1b[15~", "F5"},    {"\x1b[17~", "F6"},
        {"\x1b[18~", "F7"},    {"\x1b[19~", "F8"},    {"\x1b[20~", "F9"},    {"\x1b[21~", "F10"},
        {"\x1b[23~", "F11"},   {"\x1b[24~", "F12"},   {"\x1b[[A", "F1"},     {"\x1b[[E", "F5"},
        {"\x1b[1;2Q", "F2"},   {"\x1b[A", "Up"},      {"\x1bOB", "Down"},    {"\x1b[C", "Right"},
        {"\x1b[D", "Left"},    {"\x1b[H", "Home"},    {"\x1b[1~", "Home"},   {"\x1b[7~", "Home"},
        {"\x1bOF", "End"},     {"\x1b[4~", "End"},    {"\x1b[8~", "End"},    {"\x1b[5~", "PageUp"},
        {"\x1b[6~", "PageDown"}, {"\x1b[6;5~", "Ctrl+PageDown"}, {"\x1b[5;5~", "Ctrl+PageUp"},
        {"\x1b[1;5C", "Ctrl+Right"}, {"\x1b[Z", "BackTab"}, {"\t", "Tab"}, {"\r", "Enter"},
        {"\n", "Enter"},       {"\x7f", "Backspace"}, {"\x1b", "Escape"}, {"\x1b" "3", "F3"},
        {"\x1b" "0", "F10"},   {"\x1b-", "F11"},      {"\x1b=", "F12"},      {"a", "a"},
        {"?", "?"},            {"\x03", "0x03"},
    };
    for (const Case& c : cases) {
        auto got = Keys(c.bytes);
        // A sequence read as two keys, or one that leaves a stray character behind, fails here,
        // before got[0] is used.
        ASSERT_EQ(got.size(), 1u) << "bytes of " << c.name;
        EXPECT_EQ(got[0], c.name) << "bytes of " << c.name;
    }
}

TEST(EditKeys, UnknownSequencesAreSwallowedWhole) {
    // An unknown CSI sequence, a mouse report and an Alt+x leave no typed
    // characters behind; what follows them still counts.
    EXPECT_EQ(Keys("\x1b[99~a"), (std::vector<std::string>{"none", "a"}));
    // The whole report, parameters and final M, counts as one unknown key; only the b after it is
    // typed.
    EXPECT_EQ(Keys("\x1b[<0;10;5Mb"), (std::vector<std::string>{"none", "b"}));
    EXPECT_EQ(Keys("\x1bxc"), (std::vector<std::string>{"none", "c"}));
    // Escape typed just before another key stays a key of its own.
    EXPECT_EQ(Keys("\x1b\x1b[17~"), (std::vector<std::string>{"Escape", "F6"}));
    EXPECT_EQ(Keys("\x1b\x1b\x1b"), (std::vector<std::string>{"Escape", "Escape", "Escape"}));
    // A parameter run that never ends is cut off, not followed for ever.
    std::string endless = "\x1b[" + std::string(100, '1');
    auto got = Keys(endless);
    // Only the first name is fixed. How the digits beyond the cut-off are read is left open.
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], "none");
    // A sequence cut short by the end of input.
    EXPECT_EQ(Keys("\x1b["), (std::vector<std::string>{"none"}));
    // An Escape alone is a key, but once [ or O has followed it the input counts as an unfinished
    // sequence and gives "none".
    EXPECT_EQ(Keys("\x1bO"), (std::vector<std::string>{"none"}));
}

struct Parsed {
    int rc;
    edit::EditCommand cmd;
    std::string error;
};

Parsed Parse(std::vector<std::string> args) {
    args.insert(args.begin(), "hpfs-edit");
    std::vector<char*> argv;
    // The pointers are taken after the insert above, which may move the strings. The final null is
    // not counted: for one argument the parser gets a count of 2 and three pointers.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    Parsed p;
    p.rc = edit::ParseEditCommand(int(args.size()), argv.data(), &p.cmd, &p.error);
    return p;
}

TEST(EditOptions, TheCommandLine) {
    auto p = Parse({"disk.img"});
    ASSERT_EQ(p.rc, edit::kExitOk);
    EXPECT_EQ(p.cmd.target, "disk.img");
    EXPECT_FALSE(p.cmd.write);

    // Values may be joined with = or stand as the next argument, and -2048 after -s is read as a
    // number although it begins with a dash.
    p = Parse({"-w", "--undo=u.undo", "-P", "out.prn", "--partition", "2", "-s", "-2048", "disk.img"});
    ASSERT_EQ(p.rc, edit::kExitOk) << p.error;
    EXPECT_TRUE(p.cmd.write);
    EXPECT_EQ(p.cmd.undoFile, "u.undo");
    EXPECT_EQ(p.cmd.printFile, "out.prn");
    EXPECT_EQ(p.cmd.partition, 2);
    EXPECT_TRUE(p.cmd.startGiven);
    EXPECT_EQ(p.cmd.startSector, -2048);

    // After -- nothing is an option any more, so a name with a leading dash can be the target.
    p = Parse({"--sector", "0x10", "--", "-odd-name"});
    ASSERT_EQ(p.rc, edit::kExitOk) << p.error;
    EXPECT_EQ(p.cmd.startSector, 16);
    EXPECT_EQ(p.cmd.target, "-odd-name");

    p = Parse({"--apply-undo", "u.undo", "disk.img"});
    ASSERT_EQ(p.rc, edit::kExitOk);
    EXPECT_EQ(p.cmd.action, edit::EditCommand::Action::ApplyUndo);
    EXPECT_EQ(p.cmd.applyUndo, "u.undo");

    // Help and version need no image name, unlike the empty command line among the usage errors.
    EXPECT_EQ(Parse({"--help"}).cmd.action, edit::EditCommand::Action::Help);
    EXPECT_EQ(Parse({"-V"}).cmd.action, edit::EditCommand::Action::Version);
}

// The help text gives the smallest terminal the editor works in, as it is.
TEST(EditOptions, HelpNamesTheSmallestTerminal) {
    // Built from the constants, so a changed limit with an unchanged help text fails.
    const std::string want = std::to_string(edit::kMinCols) + " columns and " + std::to_string(edit::kMinRows) + " rows";
    EXPECT_NE(edit::EditUsage().find(want), std::string::npos) << edit::EditUsage();
}

TEST(EditOptions, UsageErrors) {
    struct Case {
        std::vector<std::string> args;
        // Only a part of the message, so the words around it may change freely.
        const char* says;
    } cases[] = {
        {{}, "no image"},
        {{"a.img", "b.img"}, "only one"},
        {{"--partition", "0", "a.img"}, "invalid partition"},
        {{"--partition", "x", "a.img"}, "invalid partition"},
        {{"-s", "12abc", "a.img"}, "invalid sector"},
        {{"-s", "99999999999", "a.img"}, "invalid sector"},
        {{"--undo="}, "empty"},
        {{"--bogus", "a.img"}, "unknown option --bogus"},
        {{"-u"}, "needs a value"},
        {{"--apply-undo", "u", "-w", "a.img"}, "--apply-undo takes no other option"},
    };
    for (const Case& c : cases) {
        auto p = Parse(c.args);
        EXPECT_EQ(p.rc, edit::kExitUsage) << c.says;
        EXPECT_NE(p.error.find(c.says), std::string::npos) << p.error;
    }
}

TEST(EditOptions, ALetterOfADriveBinding) {
    platform::ClearDrives();
    platform::DriveBinding b;
    b.letter = 'D';
    b.path = "disk.img";
    platform::BindDrive(b);
    auto p = Parse({"d:"});
    ASSERT_EQ(p.rc, edit::kExitOk);
    // The binding was made with a capital letter and asked for in lower case; the command carries
    // the capital.
    EXPECT_EQ(p.cmd.boundLetter, 'D');
    // An unbound letter is a file name like any other.
    p = Parse({"E:"});
    ASSERT_EQ(p.rc, edit::kExitOk);
    EXPECT_EQ(p.cmd.boundLetter, 0);
    // A partition is accepted with an image name, but not together with a bound letter.
    EXPECT_EQ(Parse({"--partition", "1", "D:"}).rc, edit::kExitUsage);
    platform::ClearDrives();
}

}  // namespace
