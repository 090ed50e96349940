// Path lookup and the name functions: FindFile in any case and without
// waiting (the pauses are counted, not slept), a miss that deletes
// nothing, GetStartDir's every code, GetFileData's fields, and the tables
// of GetFnodeName, IsItLongname and ChopString.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hpfs/tavrel.h"
#include "platform/pause.h"
#include "tree_volume.h"

using namespace readtest;

namespace {

// Global because the pause function is a plain function pointer and has no object to write to.
std::vector<uint32_t> g_pauses;
void CountPause(uint32_t ms) { g_pauses.push_back(ms); }

// Replaces the pause function for the length of a test, so attempts and reads can be counted and
// cost no time. The previous function is put back afterwards for the tests that follow.
class PausesCounted : public ::testing::Test {
protected:
    void SetUp() override {
        g_pauses.clear();
        old_ = platform::SetPauseFunction(CountPause);
    }
    void TearDown() override { platform::SetPauseFunction(old_); }
    // Kinds of pause are told apart by their length alone, so the constants passed in must differ
    // in value.
    size_t Count(uint32_t ms) const { return size_t(std::count(g_pauses.begin(), g_pauses.end(), ms)); }

private:
    platform::PauseFunction old_ = nullptr;
};

// Root: "Docs" (a directory holding ReadMe.TXT in a two-level tree with
// "zeta" and "alpha"), "file.bin" (two runs), "Plain.txt" (a file).
struct Tree {
    TreeVolume v;
    // Fnode sectors, apart from docsTop and leaf, which are dnodes. The tables below refer to
    // these members, as the numbers are not known before the tree is built.
    uint32_t docs, docsTop, readme, zeta, alpha, bin, plain, leaf;
    Tree() {
        uint32_t rootF = HandVolume::kRootFnode;
        docs = v.MakeDir(rootF, "Docs", &docsTop);
        readme = v.MakeFile(docs, "ReadMe.TXT", 700);
        alpha = v.MakeFile(docs, "alpha", 3);
        zeta = v.MakeFile(docs, "zeta", 0);
        // 3000 bytes take six sectors, laid out as one run of two and one of four.
        bin = v.MakeFile(rootF, "file.bin", 3000, {2, 4});
        plain = v.MakeFile(rootF, "Plain.txt", 10);
        leaf = v.Take(4, true);
        // alpha sorts before ReadMe.TXT, so it sits below that entry's down pointer, and finding
        // it takes a step down from the top dnode. Its neighbour zeta is found in the top dnode
        // itself.
        v.WriteDnode(leaf, docsTop, false, 0, {{"alpha", alpha, 0, 3}});
        EntrySpec r{"ReadMe.TXT", readme, hpfs::kAttrArchive, 700};
        r.down = leaf;
        v.WriteDnode(docsTop, docs, true, docs, {r, {"zeta", zeta}});
        v.WriteDnode(HandVolume::kRootDnode, rootF, true, rootF,
                     {{"Docs", docs, hpfs::kAttrDirectory}, {"file.bin", bin, 0, 3000}, {"Plain.txt", plain, 0, 10}});
    }
};

struct Find {
    const char* dir;
    const char* name;
    // A pointer to member, since the table exists before any Tree does. The test resolves it
    // against its own tree.
    uint32_t Tree::*fnode;
};
const Find kFinds[] = {
    {"R:\\", "file.bin", &Tree::bin},          {"R:\\", "FILE.BIN", &Tree::bin},
    {"R:\\", "pLAIN.TXT", &Tree::plain},       {"R:\\DOCS\\", "readme.txt", &Tree::readme},
    {"R:\\docs\\", "ReadMe.TXT", &Tree::readme}, {"R:\\Docs\\", "ALPHA", &Tree::alpha},
    {"R:\\Docs\\", "Zeta", &Tree::zeta},       {"R:\\", "docs", &Tree::docs},
};

void PrintTo(const Find& f, std::ostream* os) { *os << f.dir << f.name; }

class FindFileCase : public PausesCounted, public ::testing::WithParamInterface<Find> {};

TEST_P(FindFileCase, FindsTheNameInAnyCase) {
    Tree t;
    Opened o(t.v);
    ASSERT_EQ(o.openStatus(), 0u);
    FileRecord rec;
    const Find& f = GetParam();
    ASSERT_EQ(FindFile(o.drive(), &rec, f.dir, f.name, 77), 0u);
    EXPECT_EQ(rec.fnodeSector, t.*(f.fnode));
    EXPECT_EQ(rec.userValue, 77u);
    // The directory is kept as the caller spelled it, even where the volume has it in another
    // case.
    EXPECT_STREQ(rec.dir, f.dir);
    // A name that is there must be found on the first try, without going through the retries.
    EXPECT_EQ(Count(kFindFileAttemptPause), 1u);  // one attempt
    EXPECT_GE(Count(kReadPause), 2u);             // a pause before every read
}

INSTANTIATE_TEST_SUITE_P(Names, FindFileCase, ::testing::ValuesIn(kFinds), [](const auto& info) {
    // Cuts off the drive, turns backslashes and dots into underscores as GoogleTest needs, and
    // adds the index so that two names can never collide.
    std::string n = std::string(info.param.dir).substr(3) + info.param.name;
    for (char& c : n)
        if (!std::isalnum(uint8_t(c))) c = '_';
    return n + std::to_string(info.index);
});

std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A miss, and a walk that fails on damage: 21 attempts, then 80, the path
// and the name in the record, and not one byte of the volume changed.
struct Miss {
    const char* label;
    const char* dir;
    const char* name;
    void (*damage)(Tree& t);
    // The test expects one attempt pause more than this number: three for a row with 2.
    uint32_t attempts = kFindFileAttempts;  // a found name whose fnode fails leaves one more
};
const Miss kMisses[] = {
    {"NoSuchName", "R:\\Docs\\", "nothere", [](Tree&) {}},
    {"NoSuchDirectory", "R:\\Nope\\", "ReadMe.TXT", [](Tree&) {}},
    {"DamagedDnode", "R:\\Docs\\", "ReadMe.TXT", [](Tree& t) { t.v.DnodeAt(t.docsTop).Signature = 0; }},
    {"LoopingDownPointer", "R:\\Docs\\", "aardvark",
     [](Tree& t) {
         // aardvark sorts before alpha and before ReadMe.TXT, so the search follows the down
         // pointer both times and would go round between the leaf and the top dnode.
         EntrySpec a{"alpha", t.alpha};
         a.down = t.docsTop;  // back up to the top, for ever
         t.v.WriteDnode(t.leaf, t.docsTop, false, 0, {a});
     }},
    {"FileFnodeDamaged", "R:\\", "Plain.txt", [](Tree& t) { t.v.FnodeAt(t.plain).Signature = 0; }, 2},
    {"FnodeOutsideVolume", "R:\\", "Plain.txt",
     [](Tree& t) {
         // Starts at Docs, behind the header and the 36-byte special entry, and steps by the
         // length words over Docs and file.bin to Plain.txt. The number at byte 4 of an entry is
         // its fnode sector, so the name is still found and the failure comes at the fnode.
         uint8_t* e = t.v.Sector(HandVolume::kRootDnode) + hpfs::kDnodeHeader + 36;
         e += GetLe16(e);
         e += GetLe16(e);
         PutLe32(e + 4, 0x7FFFFFF0);
     },
     2},
};

void PrintTo(const Miss& m, std::ostream* os) { *os << m.label; }

class FindFileMiss : public PausesCounted, public ::testing::WithParamInterface<Miss> {};

TEST_P(FindFileMiss, GivesUpWithoutDeletingAnything) {
    Tree t;
    GetParam().damage(t);
    Opened o(t.v);
    ASSERT_EQ(o.openStatus(), 0u);
    // Taken after opening, so that the comparison covers the search and the closing and not what
    // opening may do.
    const std::string before = FileBytes(o.path());
    FileRecord rec;
    // Filled with garbage first, so the directory, name and path checked below must have been
    // written although nothing was found.
    std::memset(&rec, 0x5A, sizeof rec);
    EXPECT_EQ(FindFile(o.drive(), &rec, GetParam().dir, GetParam().name, 1), kFindFileNotFound);
    EXPECT_STREQ(rec.dir, GetParam().dir);
    EXPECT_STREQ(rec.name, GetParam().name);
    // The path is the directory without its drive letter and colon, followed by the name as asked
    // for, such as \Docs\nothere.
    EXPECT_EQ(std::string(rec.path), std::string(GetParam().dir).substr(2) + GetParam().name);
    EXPECT_EQ(Count(kFindFileAttemptPause), size_t(GetParam().attempts) + 1);
    // Closed before the bytes are read again, so that anything written at closing would count as a
    // change too.
    CloseDrive(o.drive());
    EXPECT_EQ(FileBytes(o.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, FindFileMiss, ::testing::ValuesIn(kMisses),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(FindFile, RejectsAPathTooLong) {
    Tree t;
    Opened o(t.v);
    FileRecord rec;
    std::string dir = "R:\\" + std::string(300, 'a') + "\\";
    // Refused with a code other than kFindFileNotFound, so a caller can tell a bad argument from a
    // missing file.
    EXPECT_EQ(FindFile(o.drive(), &rec, dir.c_str(), "x", 0), 87u);
}

TEST(GetFileData, FillsTheRecordFromTheEntryAndFnode) {
    Tree t;
    // Makes the two sizes disagree. The record takes the entry's 3000 and reports the difference
    // in sizeMismatch.
    t.v.FnodeAt(t.bin).FileSize = 2999;  // the entry says 3000
    Opened o(t.v);
    // This test does not use the fixture, so it swaps the pause function itself and puts the old
    // one back after the call.
    auto old = platform::SetPauseFunction(CountPause);
    FileRecord rec;
    ASSERT_EQ(FindFile(o.drive(), &rec, "R:\\", "FILE.bin", 5), 0u);
    platform::SetPauseFunction(old);
    // Asked for as FILE.bin, but path and name come back in the spelling of the volume.
    EXPECT_STREQ(rec.path, "\\file.bin");
    EXPECT_STREQ(rec.name, "file.bin");
    EXPECT_EQ(rec.size, 3000u);
    EXPECT_EQ(rec.sizeMismatch, 1);
    EXPECT_EQ(rec.runs, 2u);
    EXPECT_EQ(rec.notAfterFnode, 0);  // the first run follows the fnode
    EXPECT_EQ(rec.firstBand, 0);
    EXPECT_EQ(rec.entry.down, 0u);
    EXPECT_EQ(rec.entry.entry.Fnode, t.bin);
    // The name is taken with its stored length, so this check does not count on a zero byte after
    // it.
    EXPECT_EQ(std::string(rec.entry.entry.Name, rec.entry.entry.NameLength), "file.bin");
    // TestFrags gives the number of the run that holds a byte offset, counted from 1. The first
    // run is 2 * 512 = 1024 bytes long, so offset 1023 is its last byte and 1024 starts the
    // second. At 6 * 512 the runs are at an end and the answer is 0.
    EXPECT_EQ(TestFrags(&rec, 0), 1u);
    EXPECT_EQ(TestFrags(&rec, 1023), 1u);
    EXPECT_EQ(TestFrags(&rec, 1024), 2u);
    EXPECT_EQ(TestFrags(&rec, 6 * 512), 0u);
    // One more than the eight runs an HPFS fnode can hold in itself. The answer for offset 0 is
    // then the number of runs, not the run that holds the offset.
    rec.runs = 9;
    EXPECT_EQ(TestFrags(&rec, 0), 9u);
}

// GetStartDir's codes, each on a tree damaged to provoke it.
struct Start {
    const char* label;
    const char* path;
    // Gets the fault list as well as the tree: bad contents are written into the tree, while an
    // unreadable sector is made by a rule.
    void (*damage)(Tree& t, std::vector<platform::FaultRule>* faults);
    int want;
};

// The last sector of a rule is included, hence the minus 1: four sectors from docsTop end at
// docsTop + 3.
platform::FaultRule ReadFails(int64_t first, int64_t count) {
    platform::FaultRule r;
    r.first = first;
    r.last = first + count - 1;
    r.read = true;
    r.error = 23;
    return r;
}

// The code depends on the part a sector plays in the path. A bad fnode of Docs gives one code when
// Docs is the goal and another when it is a step towards Sub. Its top dnode likewise counts as a
// dnode when alpha is searched in it, but as the top when Docs is the goal. An empty name between
// two backslashes is looked up and not skipped, so zeta is not reached.
const Start kStarts[] = {
    {"Found", "\\Docs", [](Tree&, std::vector<platform::FaultRule>*) {}, 0},
    {"FoundAnyCaseTrailingBackslash", "\\DOCS\\", [](Tree&, std::vector<platform::FaultRule>*) {}, 0},
    {"Root", "\\", [](Tree&, std::vector<platform::FaultRule>*) {}, 0},
    {"DnodeRead", "\\Docs\\alpha\\x",
     [](Tree& t, std::vector<platform::FaultRule>* f) { f->push_back(ReadFails(t.docsTop, 4)); },
     kStartDnodeRead},
    {"DnodeSignature", "\\Docs\\alpha\\x",
     [](Tree& t, std::vector<platform::FaultRule>*) { t.v.DnodeAt(t.docsTop).Signature = 0; },
     kStartDnodeSignature},
    {"FnodeRead", "\\Docs",
     [](Tree& t, std::vector<platform::FaultRule>* f) { f->push_back(ReadFails(t.docs, 1)); }, kStartFnodeRead},
    {"FnodeSignature", "\\Docs",
     [](Tree& t, std::vector<platform::FaultRule>*) { t.v.FnodeAt(t.docs).Signature = 0; }, kStartFnodeSignature},
    {"NotDirectory", "\\Plain.txt", [](Tree&, std::vector<platform::FaultRule>*) {}, kStartNotDirectory},
    {"TopRead", "\\Docs",
     [](Tree& t, std::vector<platform::FaultRule>* f) { f->push_back(ReadFails(t.docsTop + 2, 1)); },
     kStartTopRead},
    {"TopSignature", "\\Docs",
     [](Tree& t, std::vector<platform::FaultRule>*) { t.v.DnodeAt(t.docsTop).Signature = 0; }, kStartTopSignature},
    {"PathFnodeRead", "\\Docs\\Sub",
     [](Tree& t, std::vector<platform::FaultRule>* f) { f->push_back(ReadFails(t.docs, 1)); },
     kStartPathFnodeRead},
    {"PathFnodeSignature", "\\Docs\\Sub",
     [](Tree& t, std::vector<platform::FaultRule>*) { t.v.FnodeAt(t.docs).Signature = 0; },
     kStartPathFnodeSignature},
    {"NotFound", "\\Docs\\Sub", [](Tree&, std::vector<platform::FaultRule>*) {}, kStartNotFound},
    {"EmptyName", "\\Docs\\\\zeta", [](Tree&, std::vector<platform::FaultRule>*) {}, kStartNotFound},
};

void PrintTo(const Start& s, std::ostream* os) { *os << s.label; }

class GetStartDirCode : public ::testing::TestWithParam<Start> {};

TEST_P(GetStartDirCode, ReportsTheStepThatFailed) {
    Tree t;
    std::vector<platform::FaultRule> faults;
    GetParam().damage(t, &faults);
    Opened o(t.v, faults);
    ASSERT_EQ(o.openStatus(), 0u);
    // Both start at 1, so the band of 0 expected on success must have been written.
    uint32_t top = 1, band = 1;
    EXPECT_EQ(GetStartDir(o.drive(), GetParam().path, &top, &band), GetParam().want);
    // The outputs are checked on success alone. Apart from the root, the paths that succeed all
    // lead to Docs.
    if (GetParam().want == 0) {
        EXPECT_EQ(band, 0u);
        EXPECT_EQ(top, std::string(GetParam().path) == "\\" ? HandVolume::kRootDnode : t.docsTop);
    }
}

INSTANTIATE_TEST_SUITE_P(Codes, GetStartDirCode, ::testing::ValuesIn(kStarts),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(GetStartDir, DecodeFailureOnAnEntryOfLengthZero) {
    Tree t;
    // Strikes the first entry behind the special one. A length of 0 would keep the scan on the
    // same spot for ever, so the search has to stop with a code before it gets to Plain.txt.
    PutLe16(t.v.Sector(HandVolume::kRootDnode) + hpfs::kDnodeHeader + 36, 0);
    Opened o(t.v);
    uint32_t top = 0, band = 0;
    EXPECT_EQ(GetStartDir(o.drive(), "\\Plain.txt", &top, &band), kStartDecode);
}

TEST(GetStartDir, BandIsTheFnodesBand) {
    TreeVolume v;
    uint32_t rootF = HandVolume::kRootFnode;
    // A directory whose fnode lies in band 1.
    uint32_t fnode = 16500, top = 16504;
    // A band has 16384 sectors, so sector 16500 lies in band 1 (16500 / 16384).
    v.WriteFnode(fnode, "High", rootF, true, top);
    v.WriteDnode(top, fnode, true, fnode, {});
    v.WriteDnode(HandVolume::kRootDnode, rootF, true, rootF, {{"High", fnode, hpfs::kAttrDirectory}});
    Opened o(v);
    uint32_t gotTop = 0, band = 0;
    EXPECT_EQ(GetStartDir(o.drive(), "\\high", &gotTop, &band), 0);
    EXPECT_EQ(gotTop, top);
    EXPECT_EQ(band, 1u);
}

TEST(GetStartDir, LoopingTreeEndsWithACode) {
    Tree t;
    EntrySpec a{"alpha", t.alpha};
    a.down = t.docsTop;
    t.v.WriteDnode(t.leaf, t.docsTop, false, 0, {a});
    Opened o(t.v);
    uint32_t top = 0, band = 0;
    // The same loop as in the FindFile table. It ends with the code that an undecodable entry
    // gives.
    EXPECT_EQ(GetStartDir(o.drive(), "\\Docs\\aardvark", &top, &band), kStartDecode);
}

struct FnodeName {
    const char* label;
    std::string stored;  // NameLength byte, then the 15 name bytes
    const char* want;
    uint32_t result;
};
// A usable name gives 0, also when it was cut at 15. A name that needed repair gives its length, 5
// and 4 here, with an underscore in the bad place. The length byte is a literal of its own because
// \x would swallow a following A or B as hex digits, and the name with a zero inside needs its
// size given or it would end there.
const FnodeName kFnodeNames[] = {
    {"Valid", std::string("\x0A") + "README.TXT", "README.TXT", 0},
    {"InvalidCharacter", std::string("\x05") + "AB*CD", "AB_CD", 5},
    {"ZeroInside", std::string("\x04") + std::string("AB\0D", 4), "AB_D", 4},
    {"LongNameCutAt15", std::string("\x28") + "abcdefghijklmnop", "abcdefghijklmno", 0},
};

void PrintTo(const FnodeName& n, std::ostream* os) { *os << n.label; }

class GetFnodeNameCase : public ::testing::TestWithParam<FnodeName> {};

TEST_P(GetFnodeNameCase, TakesAUsableName) {
    uint8_t fnode[512] = {};
    // Byte 12 takes the stored length and the 15 bytes after it the name. The limit of 16 drops
    // the last letter of the long sample, whose length byte says 40.
    std::memcpy(fnode + 12, GetParam().stored.data(), std::min<size_t>(GetParam().stored.size(), 16));
    char out[16];
    EXPECT_EQ(GetFnodeName(fnode, out), GetParam().result);
    EXPECT_STREQ(out, GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(Names, GetFnodeNameCase, ::testing::ValuesIn(kFnodeNames),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(IsItLongname, TellsEightDotThreeNames) {
    // Pairs on both sides of the limits: eight characters before the dot pass and nine do not, and
    // an extension of four is too long. A name that starts with its dot is not judged by that
    // rule, so .PROFILE is no long name.
    const std::pair<const char*, uint32_t> cases[] = {
        {"README.TXT", 0}, {"README", 0},   {"A.B", 0},         {"ABCDEFGH.ABC", 0},
        {"LONGNAMEX", 1},  {"A.B.C", 1},    {"ABC.HTML", 1},    {"ABCDEFGHI.TX", 1},
        {"ABCDEFGHIJKLM", 1}, {".PROFILE", 0}, {"Mixed Case.txt", 1},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(IsItLongname(name), want) << name;
}

TEST(ChopString, ShortensPathsForDisplay) {
    // Directories are dropped from the right and replaced by two dots, while the start and the
    // file name stay. C:\ONE\TWO\..\NAME has 18 characters, so a limit of 17 falls back to the
    // form of 14. Without a backslash there is nothing to drop, and the text is simply cut.
    const struct {
        const char* in;
        uint32_t max;
        const char* want;
    } cases[] = {
        {"C:\\FITS\\NAME", 40, "C:\\FITS\\NAME"},
        {"C:\\ONE\\TWO\\THREE\\NAME", 14, "C:\\ONE\\..\\NAME"},
        {"C:\\ONE\\TWO\\THREE\\NAME", 17, "C:\\ONE\\..\\NAME"},
        {"C:\\ONE\\TWO\\THREE\\NAME", 18, "C:\\ONE\\TWO\\..\\NAME"},
        {"NOBACKSLASHATALL", 5, "NOBAC"},
    };
    for (const auto& c : cases) {
        char buf[300];
        std::strcpy(buf, c.in);
        ChopString(buf, c.max);
        EXPECT_STREQ(buf, c.want) << c.in << " " << c.max;
        EXPECT_LE(std::strlen(buf), c.max);
    }
    char longPath[300];
    std::memset(longPath, 'x', 280);
    longPath[280] = 0;
    // The limit given here is longer than the text, yet the result must not exceed 260 characters:
    // ChopString has a bound of its own besides max.
    ChopString(longPath, 1000);
    EXPECT_LE(std::strlen(longPath), 260u);
}

}  // namespace
