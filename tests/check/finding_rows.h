// The tables of docs/volume-checks.md, made from the rows of
// drive/check_findings.h. The doc keeps each table between two marker
// lines; finding_rows rewrites what lies between them, and
// check_findings_test holds the doc equal to that rewrite.
#pragma once

#include <cstdio>
#include <iterator>
#include <string>

#include "drive/check_findings.h"

namespace findingrows {

struct Table {
    const char* name;  // the array of drive/check_findings.h
    const CheckFinding* rows;
    size_t count;
};

inline const Table kTables[] = {
    {"kHpfsCheckFindings", kHpfsCheckFindings, std::size(kHpfsCheckFindings)},
    {"kFatCheckFindings", kFatCheckFindings, std::size(kFatCheckFindings)},
};

inline std::string BeginMarker(const Table& t) {
    return std::string("<!-- ") + t.name + ": written by finding_rows from drive/check_findings.h -->";
}
inline std::string EndMarker(const Table& t) { return std::string("<!-- end of ") + t.name + " -->"; }

// The report line as the doc shows it: without the three leading spaces
// and the newline every line message has.
inline std::string Shown(const char* line) {
    if (!line) return "(none)";
    std::string s = line;
    if (s.rfind("   ", 0) == 0) s.erase(0, 3);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

inline std::string Markdown(const Table& t) {
    std::string out = "| Value | Name | Line | What was found |\n|---|---|---|---|\n";
    for (size_t i = 0; i < t.count; ++i) {
        const CheckFinding& row = t.rows[i];
        char value[16];
        std::snprintf(value, sizeof value, "0x%X", unsigned(row.bit));
        out += std::string("| ") + value + " | `" + row.name + "` | " + Shown(row.line) + " | " + row.rule + " |\n";
    }
    return out;
}

// `doc` with every table between its markers replaced by Markdown(table).
// False, with the reason in *error, when a table's markers are missing or
// out of order.
inline bool Rewrite(const std::string& doc, std::string* out, std::string* error) {
    std::string text = doc;
    for (const Table& t : kTables) {
        const std::string begin = BeginMarker(t) + "\n";
        const std::string end = EndMarker(t) + "\n";
        size_t b = text.find(begin);
        size_t e = b == std::string::npos ? b : text.find(end, b);
        if (b == std::string::npos || e == std::string::npos) {
            *error = "the doc lacks the lines \"" + BeginMarker(t) + "\" and \"" + EndMarker(t) + "\"";
            return false;
        }
        b += begin.size();
        text.replace(b, e - b, Markdown(t));
    }
    *out = text;
    return true;
}

}  // namespace findingrows
