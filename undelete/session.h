// What hpfs-undelete does, apart from parsing its command line: open the
// volume, scan it for deleted fnodes, list them, bring back the ones asked
// for, put an undo file back. Each step writes its messages to the given
// streams and returns an exit code (options.h); nothing here exits.
//
// The volume is opened twice at most. The scan and the verdicts run on an
// opening whose writes stay in memory: judging a deleted file repairs its
// allocation sectors, which must not reach the volume for a file that is
// only listed. Undeleting opens the volume again for writing (or, for a
// dry run, once more in memory), locks it, starts the undo file and only
// then writes.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "drive/drive.h"
#include "hpfs/deleted_scan.h"
#include "undelete/names.h"
#include "undelete/options.h"

namespace undelete {

// One opened volume.
class Volume {
public:
    Volume() = default;
    ~Volume();
    Volume(const Volume&) = delete;
    Volume& operator=(const Volume&) = delete;

    // Binds and opens IMAGE (partition N) and checks it. `inMemory`: every
    // write stays in memory. "" on success, else why it cannot be used.
    std::string Open(const std::string& image, int partition, bool inMemory);
    // Flushes and closes: "" or why the written data could not be made durable.
    std::string Close();

    DriveRecord* drive() { return &drive_; }
    NameShower& names() { return names_; }
    uint32_t checkResult() const { return check_; }
    // The lines of the volume check that make writing unsafe, "" when none.
    std::string SystemAreaDamage() const;

private:
    DriveRecord drive_{};
    NameShower names_;
    bool open_ = false;
    uint32_t check_ = 0;
};

// The scan, with a progress bar on `progress` when it is a terminal (null:
// none). Verdicts are given when `judge`.
std::string Scan(Volume* volume, tavrel::ScanResult* result, bool judge, FILE* progress);

// The rows of a listing: a heading, then one line per find, sorted by old path.
void PrintList(const tavrel::ScanResult& result, NameShower& names, FILE* out);

// The old path of a find as the list shows it (in UTF-8, escaped).
std::string OldPath(const tavrel::DeletedFnode& f, NameShower& names);

// The finds a command asks for, in the order they are brought back
// (directories first, shallowest first, then files); `missing` receives
// the --fnode sectors that are no find. A --name pattern is matched with
// the name as stored and as shown.
std::vector<const tavrel::DeletedFnode*> Select(const Command& command, const tavrel::ScanResult& result,
                                                NameShower& names, std::vector<uint32_t>* missing);

// The result word of Unerase in words, `where` the path it went to:
// "undeleted as \DIR\NAME", "undeleted as \DIR\NAME!1; under a changed
// name", "not undeleted: some of its sectors are in use again", ...
std::string ResultWords(uint32_t result, const std::string& where);

// The whole program after the command line.
int Run(const Command& command, FILE* out, FILE* err);

}  // namespace undelete
