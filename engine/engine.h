// The comparison engine: the entry list, the difference scan and the entry
// ordering. Plain C++ over the file system; it never draws. The UI hands it
// the option values and a callback through which it reports progress and
// failures.
#ifndef BRINDEL_ENGINE_H
#define BRINDEL_ENGINE_H

#include <cstdint>
#include <string>
#include <vector>

// Difference codes, the value of list_entry::diff_code.
enum {
    DIFF_NONE = 0,             // not a difference (browser entries)
    DIFF_FILE_NOT_IN_DST = 1,  // file in Src does not exist in Dst
    DIFF_OLDER_IN_DST = 2,     // Src file is newer than Dst file
    DIFF_NEWER_IN_DST = 3,     // Dst file is newer than Src file
    DIFF_SMALLER_IN_DST = 4,   // Dst file is smaller than Src file
    DIFF_LARGER_IN_DST = 5,    // Src file is smaller than Dst file
    DIFF_DIR_NOT_IN_DST = 6,   // directory in Src does not exist in Dst
    DIFF_CODE_COUNT = 7
};

// Short names of the difference codes, indexed by code.
extern const char *const diff_names[DIFF_CODE_COUNT];

// What the views, the information pane and the sort need of one item's
// status (taken with symbolic links followed). Kept small on purpose: a
// report of half a million entries holds two of these per entry.
struct item_status {
    int64_t size;   // st_size
    int64_t mtime;  // st_mtime, whole seconds
    uint32_t mode;  // st_mode: file type and permission bits
    uint32_t uid;   // st_uid
    uint32_t gid;   // st_gid
};

// One listed item: a difference of the report, or a subdirectory of the
// directory browser.
struct list_entry {
    std::string name;      // report: path relative to Src and Dst; browser: bare name
    item_status src_stat;  // status of the item in Src (browser: of the subdirectory)
    item_status dst_stat;  // status of the Dst counterpart, codes 2 to 5 only; else zero
    uint8_t selected;      // 1 when marked for copying
    int32_t diff_code;     // DIFF_NONE .. DIFF_DIR_NOT_IN_DST
};

// Levels of the comparison: 0 is the top pair (Src, Dst), a directory L
// components below them is at level L. Pairs down to level 14 are compared;
// MAX_QUEUED_LEVEL is the deepest level that is ever queued.
enum { PENDING_LEVELS = 16, MAX_QUEUED_LEVEL = 14 };

// A pair of directories that exists on both sides and is still to be (or
// has been) compared. Level 0 of pending_dirs holds the top pair itself with
// an empty path, so that every queued pair can walk up to its ancestors.
struct pending_dir {
    std::string path;  // relative to Src and Dst ("" for the top pair)
    uint64_t dev;      // device and inode of the Src side, to spot
    uint64_t ino;      //   symbolic-link loops
    int32_t parent;    // index of the parent pair in the level above; -1 at level 0
};

// The one list of the program. The entries are owned by the list; the views
// refer to them by index.
struct entry_list {
    std::vector<list_entry> entries;
    std::vector<std::vector<pending_dir>> pending_dirs;  // by level
    int top_index = 0;     // entry shown on the first list row
    int cursor_index = 0;  // entry under the cursor
};

inline int entry_count(const entry_list &list) { return static_cast<int>(list.entries.size()); }

// Empties the entries and the pending directories, and puts the list
// position back to the top.
void clear_entries(entry_list &list);

// What the scan compares.
struct scan_options {
    std::string src_dir;
    std::string dst_dir;
    bool subdirs;         // compare all common subdirectory levels
    bool include_hidden;  // names beginning with "." take part
};

// Notices the scan reports while it runs.
enum {
    SCAN_CHECKING = 0,        // text: the Src directory now being read
    SCAN_OPENDIR_FAILED = 1,  // text: the Src directory that could not be opened
    SCAN_MAX_LEVELS = 2       // text: the Src directory whose subdirectories are too deep
};

struct scan_reporter {
    void (*notice)(void *ctx, int kind, const std::string &text);
    void *ctx;
};

// Compares one pair of directories: pair `index` of `level` in
// list.pending_dirs. Appends an entry for every difference and queues the
// common subdirectories at level + 1. Returns 1 when the Src directory was
// read to its end, 0 when it could not be opened.
int scan_pair(entry_list &list, const scan_options &opt, int level, int index,
              const scan_reporter &rep);

// Compares Src with Dst: the top pair, then, with opt.subdirs, every common
// pair level by level (breadth-first). The list must have been cleared.
// Returns the number of entries found.
int scan_tree(entry_list &list, const scan_options &opt, const scan_reporter &rep);

// Puts the entries into display order: by name (directories first, then the
// others, each in byte order of the name) or, with by_code, by difference
// code first.
void sort_entries(std::vector<list_entry> &entries, bool by_code);

#endif
