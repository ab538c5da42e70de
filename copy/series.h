// A series of copies from Src to Dst: one cp per item, several at once,
// with the outcome of copying them one at a time in list order on any file
// system, and what became of each when the series stopped early.
#ifndef BRINDEL_COPY_SERIES_H
#define BRINDEL_COPY_SERIES_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "copy/children.h"

// A series of copies from Src to Dst with the options' two boxes.
struct copy_request {
    bool keep_attr = false;
    bool make_backups = false;
    std::string src_dir;
    std::string dst_dir;
};

// What the caller learns and says while a series runs; every call comes on
// the calling thread.
struct copy_watch {
    // The name of the oldest copy still running, each time that changes, at
    // most once per `pace`.
    std::function<void(const std::string &name)> running;
    std::chrono::nanoseconds pace{0};
    // Name i's outcome is known: `copied` when its copy succeeded (or an
    // earlier name's did, whose Dst and Src items are its own). Once per
    // name whose turn came, in no fixed order.
    std::function<void(size_t i, bool copied)> done;
    // A descriptor watched beside the copies (-1: none) and what to do each
    // time it is readable, as run_children has them.
    int watch_fd = -1;
    std::function<run_control()> on_watch;
};

struct copy_outcome {
    std::vector<child_result> results;  // one per name, in the order given
    int copied = 0;                     // names whose copy succeeded
    int failed = 0;                     // names whose turn came and whose copy did not succeed
    std::string first_failure;          // failure_text of the first name that failed
    run_stop stop = run_stop::none;     // why the series stopped early, if it did
    int signal = 0;                     // the signal, with run_stop::signal
    std::vector<size_t> cut;            // the names whose run was ended before its end
    size_t not_started = 0;             // names whose turn never came
};

// Copies every name (a path relative to Src and Dst) with cp, in that
// order, up to `at_once` at the same time (one at a time when Src and Dst
// lie one inside the other), with the outcome of copying them one at a
// time:
// - Each name's Dst item is known by the device and inode of its Dst
//   parent directory and its bare name; a later name whose Dst item is an
//   earlier one's is not copied again.
// - Two names in one Dst parent that a case-insensitive file system may
//   take for one (case_fold_key) never run at once: the later starts once the
//   earlier has ended; so do two names whose destinations are one existing
//   file (device and inode: hard links, or a name found without regard to
//   case). Just before each run, a destination that exists and is the very
//   item an earlier run made or replaced is that earlier name's Dst item.
// A name whose Dst item is an earlier one's shares the earlier result when
// its Src item (lstat) is the earlier one's, and fails with "same Dst item
// as %s" (the earlier name) otherwise. Memory that runs out, an ending
// signal or the watched descriptor's owner stops the series as
// run_children says; the outcome tells which names were cut short and how
// many never started.
copy_outcome copy_entries(const copy_request &req, const std::vector<std::string> &names,
                          int at_once, const copy_watch &watch, size_t keep = CHILD_LINE_KEEP);

#endif
