// finding_rows [DOC]: prints the tables of the volume check findings as
// markdown, or, given docs/volume-checks.md, rewrites its tables in place
// from drive/check_findings.h. Run it after changing a row.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "finding_rows.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        for (const findingrows::Table& t : findingrows::kTables)
            std::cout << findingrows::BeginMarker(t) << "\n" << findingrows::Markdown(t) << findingrows::EndMarker(t) << "\n";
        return 0;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "finding_rows: cannot read %s\n", argv[1]);
        return 1;
    }
    std::stringstream doc;
    doc << in.rdbuf();
    in.close();
    std::string rewritten, error;
    if (!findingrows::Rewrite(doc.str(), &rewritten, &error)) {
        std::fprintf(stderr, "finding_rows: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    if (rewritten == doc.str()) return 0;
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << rewritten;
    if (!out.flush()) {
        std::fprintf(stderr, "finding_rows: cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("finding_rows: %s rewritten\n", argv[1]);
    return 0;
}
