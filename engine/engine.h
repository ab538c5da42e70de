// The comparison engine: the entry list, the difference scan and the entry
// ordering. Plain C++ over the file system; it never draws. The UI hands it
// the option values and the callbacks through which it reports progress and
// failures.
#ifndef BRINDEL_ENGINE_H
#define BRINDEL_ENGINE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/store/entry.h"
#include "engine/store/entry_store.h"
#include "engine/store/sort.h"

// The directory pairs the scan that filled a list compared and queued
// (engine/compare/pending.h): the scan's own state, which only the engine
// reads; it stays with the list until the list is cleared.
struct pending_table;
struct pending_table_free {
    void operator()(pending_table *table) const noexcept;
};

// The one list of the program. The entries are owned by the list; the views
// refer to them by index.
struct entry_list {
    entry_store entries;
    int top_index = 0;     // entry shown on the first list row
    int cursor_index = 0;  // entry under the cursor
    std::unique_ptr<pending_table, pending_table_free> pending;  // null before a scan
};

inline int entry_count(const entry_list &list) { return static_cast<int>(list.entries.size()); }

// Empties the entries and the pending table, and puts the list position back
// to the top.
void clear_entries(entry_list &list);

// What the scan compares.
struct scan_options {
    std::string src_dir;
    std::string dst_dir;
    bool subdirs = false;         // compare all common subdirectory levels
    bool include_hidden = false;  // names beginning with "." take part
    // Threads that compare common directory pairs: 1 compares them one after
    // the other on the calling thread; N > 1 uses N worker threads; 0 uses
    // one per processor the process may run on (at most 16), which is the
    // single-threaded scan on a one-processor machine, or 64 whatever the
    // processor count when Src or Dst lies on a network or FUSE file system. Fewer run when the
    // descriptors the process may open are few, when a thread cannot start
    // or when a worker runs out of memory or descriptors (down to the
    // single-threaded scan). The report is the same at any count.
    int threads = 1;
    // With workers, a Src directory of more names than this is read once and
    // its names are compared in slices of this many, spread over the
    // workers. For tests and benchmarks; the report does not depend on it.
    int slice_names = 2048;
    // A report of at least this many entries keeps where the scan put them,
    // directory by directory, for sorting them in place (a smaller one is
    // sorted whole, which is quicker than noting where every pair's entries
    // lie). For tests; the order does not depend on it.
    size_t layout_min_entries = 65536;
    // Every item not compared is kept in scan_result::not_compared_items,
    // with its reason (the listing mode prints them all; the screen shows
    // the count and the first).
    bool keep_not_compared = false;
    // Whether each Dst directory is read through once (its names discarded)
    // before its counterparts are looked up by name: a network or FUSE
    // client keeps the names and attributes a directory read brings and
    // answers the lookups that follow from them rather than over the
    // network. Each counterpart is still looked up by name, so the report is
    // the same either way. DST_READ_AUTO reads where Src or Dst lies on a
    // network or FUSE file system (the rule of the worker count), and not on
    // local ones, where the read would only cost time.
    enum dst_read_mode { DST_READ_AUTO, DST_READ_FIRST, DST_LOOKUP_ONLY };
    dst_read_mode dst_read = DST_READ_AUTO;
};

// How far a scan has come, over the pairs taken so far in the order of the
// single-threaded scan.
struct scan_counts {
    int64_t dirs = 0;         // Src directories opened for comparison
    int64_t items = 0;        // Src items compared with their Dst counterpart
    int64_t differences = 0;  // entries found
};

// Notices of a running scan. Each is called only on the thread that called
// scan_tree (the UI may draw from it); an empty function is not called.
struct scan_reporter {
    // A Src directory being read at this moment; at most 60 times a second.
    std::function<void(const std::string &src_dir)> checking;
    // The counts so far, just before each `checking`.
    std::function<void(const scan_counts &counts)> progress;
    // A Src directory that could not be opened; every one.
    std::function<void(const std::string &src_dir)> opendir_failed;
    // A Src directory (at level 14) with common subdirectories that lie too
    // deep to be compared; once per directory. The rest of the directory is
    // still compared.
    std::function<void(const std::string &src_dir)> max_levels;
    // Asked about 60 times a second while the scan runs, also while the
    // calling thread waits for the workers: true stops the scan. The
    // workers take no further piece of work and finish the one in hand,
    // and scan_tree throws scan_stopped.
    std::function<bool()> stop_asked;
};

// Thrown by scan_tree when stop_asked said so: the counts of what was
// compared until then. The list holds part of a report; the caller drops it.
struct scan_stopped {
    scan_counts counts;
};

// Why an item could not be compared.
enum not_compared_reason {
    NOT_OPENED_SRC_DIR,  // a Src directory could not be opened
    NOT_READ_SRC_DIR,    // reading a Src directory failed part of the way
    NOT_EXAMINED_SRC,    // a Src name's status could not be taken
    NOT_EXAMINED_DST,    // the status of its Dst counterpart could not be taken
    NOT_SEARCHED_DST     // the Dst directory of the pair could not be reached
};

// One item that could not be compared.
struct not_compared_item {
    std::string path;  // relative to Src ("." for Src itself)
    not_compared_reason reason;
    int error;  // the errno of the failed call
};

// What a scan found besides the entries.
struct scan_result {
    int entries = 0;       // entries in the list
    // Items that could not be compared: Src directories that could not be
    // opened or read to their end, Src names whose status could not be
    // taken although they exist, and Dst counterparts that could not be
    // examined. None of them is listed.
    int not_compared = 0;
    // The first of them in the order of the scan, relative to Src ("." for
    // Src itself); empty when there is none.
    std::string first_not_compared;
    // With scan_options::keep_not_compared, every one of them in the order
    // of the scan (not_compared of them, the first being
    // first_not_compared); empty otherwise.
    std::vector<not_compared_item> not_compared_items;
    // Common directories left uncompared because they lie below level 15
    // (their pair would be at level 15), and the first of them in the order
    // of the single-threaded scan, relative to Src.
    int too_deep = 0;
    std::string first_too_deep;
    // The first memory the single-threaded scan could not get: for an entry
    // (slot = the entries listed then) or for a queued pair (at `level`,
    // slot = the pairs queued there then). The rest of that directory was
    // not compared; the scan went on. Workers that run out never end up
    // here: the scan goes on without them.
    enum alloc_kind { ALLOC_NONE, ALLOC_ENTRY, ALLOC_PAIR };
    struct alloc_failure {
        alloc_kind kind = ALLOC_NONE;
        int level = 0;
        int slot = 0;
    } alloc_failed;
    scan_counts counts;  // at the end: the whole scan's
};

// Compares Src with Dst: the top pair, then, with opt.subdirs, every common
// pair level by level (breadth-first). The list must have been cleared. The
// entries, their order, the pending table, the notices other than
// `checking` and their order, and the result are the same at any thread
// count.
scan_result scan_tree(entry_list &list, const scan_options &opt, const scan_reporter &rep);

// Ends the threads that scans keep for the next scan (waiting for those
// still on their way back), waits until they are gone and their stacks
// unmapped, and gives back to the system what it can of the memory they
// freed. Threads of a scan running meanwhile are left to it. The next scan
// starts new threads. For a caller that needs the address space, e.g. to
// start children after a scan under a small limit of it.
void release_kept_workers();

#endif
