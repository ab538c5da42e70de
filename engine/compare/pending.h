// The pending table: the directory pairs a scan compared and queued, level
// by level. Scan state that stays with the list the scan filled; only the
// engine (and its tests and benchmarks) reads it. It includes nothing of the
// engine, so that the store's layout can read it too.
#ifndef BRINDEL_ENGINE_PENDING_H
#define BRINDEL_ENGINE_PENDING_H

#include <cstdint>
#include <string>
#include <vector>

struct entry_list;

// Levels of the comparison: 0 is the top pair (Src, Dst), a directory L
// components below them is at level L. Pairs down to level 14 are compared;
// MAX_QUEUED_LEVEL is the deepest level that is ever queued.
enum { PENDING_LEVELS = 16, MAX_QUEUED_LEVEL = 14 };

// A pair of directories that exists on both sides and is still to be (or
// has been) compared. Level 0 of the table holds the top pair itself with an
// empty path, so that every queued pair can walk up to its ancestors.
struct pending_dir {
    std::string path;  // relative to Src and Dst ("" for the top pair)
    uint64_t dev;      // device and inode of the Src side and of the Dst
    uint64_t ino;      //   side, to spot symbolic-link loops: a pair whose
    uint64_t dst_dev;  //   two sides both repeat an ancestor's is not
    uint64_t dst_ino;  //   compared again
    int32_t parent;    // index of the parent pair in the level above; -1 at level 0
};

struct pending_table {
    std::vector<std::vector<pending_dir>> levels;  // by level
};

// The pending table of the scan that filled `list`; null before any scan and
// after clear_entries.
const pending_table *pending_of(const entry_list &list);

// Makes the list's pending table ready for a scan: every level present, the
// top pair at level 0.
pending_table &prepare_pending(entry_list &list);

#endif
