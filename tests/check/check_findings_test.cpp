// The tables of check findings (drive/check_findings.h): rows that the
// report and the doc can be made from, and a doc that lists them all.
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <set>
#include <sstream>
#include <string>

#include "display/check_report.h"
#include "finding_rows.h"

namespace findingrows {
// Test names show the table's name rather than its bytes.
void PrintTo(const Table& t, std::ostream* os) { *os << t.name; }
}  // namespace findingrows

namespace {

using findingrows::Table;

std::string ReadDoc() {
    std::ifstream in(std::string(HPFS_SOURCE_DIR) + "/docs/volume-checks.md", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Report(uint32_t result) {
    testing::internal::CaptureStdout();
    DisplayCheckHPFSError(result);
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

class Findings : public testing::TestWithParam<Table> {};

TEST_P(Findings, RowKHoldsBitK) {
    const Table& t = GetParam();
    ASSERT_GT(t.count, 0u);
    ASSERT_LE(t.count, 32u);
    for (size_t k = 0; k < t.count; ++k) EXPECT_EQ(t.rows[k].bit, 1u << k) << t.rows[k].name;
}

TEST_P(Findings, NamesAreUniqueConstants) {
    const Table& t = GetParam();
    std::set<std::string> seen;
    for (size_t k = 0; k < t.count; ++k) {
        const std::string name = t.rows[k].name;
        EXPECT_EQ(name.rfind("kCheck", 0) == 0 || name.rfind("kFatCheck", 0) == 0, true) << name;
        EXPECT_TRUE(seen.insert(name).second) << name << " twice";
    }
}

// Every line is a line message: three spaces, one line, a newline. Neither
// a line nor a rule may break the doc's table.
TEST_P(Findings, LinesAndRulesFitTheReportAndTheDoc) {
    const Table& t = GetParam();
    for (size_t k = 0; k < t.count; ++k) {
        const CheckFinding& row = t.rows[k];
        SCOPED_TRACE(row.name);
        std::string rule = row.rule;
        EXPECT_FALSE(rule.empty());
        EXPECT_EQ(rule.find_first_of("|\n"), std::string::npos);
        if (!row.line) continue;
        std::string line = row.line;
        ASSERT_GT(line.size(), 4u);
        EXPECT_EQ(line.substr(0, 3), "   ");
        EXPECT_NE(line[3], ' ');
        EXPECT_EQ(line.find('\n'), line.size() - 1);
        EXPECT_EQ(line.find('|'), std::string::npos);
    }
}

TEST_P(Findings, TheDocListsEveryRow) {
    const std::string doc = ReadDoc();
    ASSERT_FALSE(doc.empty()) << "docs/volume-checks.md not found";
    const Table& t = GetParam();
    for (size_t k = 0; k < t.count; ++k) {
        const CheckFinding& row = t.rows[k];
        EXPECT_NE(doc.find(std::string("`") + row.name + "`"), std::string::npos) << row.name;
        if (row.line) {
            EXPECT_NE(doc.find(findingrows::Shown(row.line)), std::string::npos) << row.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Words, Findings, testing::ValuesIn(findingrows::kTables),
                         [](const testing::TestParamInfo<Table>& info) {
                             return std::string(info.param.name).substr(1);
                         });

TEST(Findings, TheDocTablesAreTheRows) {
    const std::string doc = ReadDoc();
    std::string rewritten, error;
    ASSERT_TRUE(findingrows::Rewrite(doc, &rewritten, &error)) << error;
    EXPECT_EQ(rewritten, doc) << "docs/volume-checks.md differs from drive/check_findings.h; "
                                 "run finding_rows docs/volume-checks.md";
}

// The report prints each row's line for its bit and nothing for a bit
// above the last row.
TEST(Findings, TheReportPrintsEachRowsLine) {
    for (const CheckFinding& row : kHpfsCheckFindings) EXPECT_EQ(Report(row.bit), row.line) << row.name;
    EXPECT_EQ(Report(~kCheckAllBits), "");
}

// The FAT report's lines are those of the failures; the type bits have none.
TEST(Findings, FatFailuresHaveLinesAndTypesNone) {
    for (const CheckFinding& row : kFatCheckFindings)
        EXPECT_EQ(row.line != nullptr, (row.bit & kFatCheckFailures) != 0) << row.name;
    EXPECT_EQ(kFatCheckTypes & kFatCheckFailures, 0u);
}

}  // namespace
