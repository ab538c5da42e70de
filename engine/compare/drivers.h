// The scan's two drivers, for scan_tree: the one-thread scan
// (engine/compare/scan.cpp) and the worker threads (engine/spread/parallel.cpp); and one
// pair alone on the one-thread scan's path, for the unit tests.
#ifndef BRINDEL_ENGINE_DRIVERS_H
#define BRINDEL_ENGINE_DRIVERS_H

#include <cstddef>

#include "engine/engine.h"
#include "engine/spread/pace.h"
#include "engine/store/scan_layout.h"

// Makes the pending table ready for a scan: every level present, the top
// pair at level 0.
void prepare_pending(entry_list &list);

// The one-thread scan from pair `index` of `level` in the pending table on:
// that level's pairs from there, then every later level. From (0, 0) it
// compares the top pair and then, with opt.subdirs, every pending pair.
// Memory it cannot get ends the directory being read and is noted in
// result.alloc_failed.
// The entries each pair appended are noted in `log`, in order.
void scan_serial_from(entry_list &list, const scan_options &opt, const scan_reporter &rep,
                      checking_pace &pace, scan_result &result, int level, size_t index,
                      part_log &log);

// The same report as scan_serial_from(0, 0), from up to `workers` worker
// threads. Threads that cannot start and workers that run out of memory or
// descriptors leave the pairs to the others; with none left, the rest of
// the scan is the one-thread scan. Throws std::bad_alloc only when the
// calling thread runs out while it holds the workers' results.
void scan_parallel(entry_list &list, const scan_options &opt, const scan_reporter &rep,
                   checking_pace &pace, scan_result &result, int workers, part_log &log);

// The number of threads that compare pairs for scan_options::threads:
// `requested` when it is above 1; for 0, one per processor the process may
// run on, at most 16, when Src and Dst both lie on local file systems, and
// 64 whatever the processor count when either lies on a file system whose
// requests wait on a network or another process (engine/compare/fs_kind.h).
int worker_count(int requested, const scan_options &opt);

// For the unit tests: compares one pair of directories, pair `index` of
// `level` in list.pending_dirs, on the calling thread. Appends an entry for
// every difference, queues the common subdirectories at level + 1, adds what it
// could not compare, left too deep or could not get memory for to `result`
// (not its entry count) and its counts to result.counts, and calls
// rep.progress and rep.checking once when the Src directory is open. Returns
// 1 when the Src directory was read to its end, 0 when it could not be opened
// or read, when memory ran out, or when (at level 0) Src and Dst are one
// directory.
int scan_pair(entry_list &list, const scan_options &opt, int level, int index,
              const scan_reporter &rep, scan_result &result);

#endif
