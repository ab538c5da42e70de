// The scan on worker threads, for scan_tree: how many workers it may use,
// and the scan itself (engine/spread/parallel_scan.cpp), which gives the
// one-thread scan's report.
#ifndef BRINDEL_ENGINE_PARALLEL_SCAN_H
#define BRINDEL_ENGINE_PARALLEL_SCAN_H

#include "engine/engine.h"
#include "engine/spread/pace.h"
#include "engine/store/scan_layout.h"

// The same report as scan_serial_from(0, 0) (engine/compare/serial_scan.h),
// from up to `workers` worker threads. Threads that cannot start and workers
// that run out of memory or descriptors leave the pairs to the others; with
// none left, the rest of the scan is the one-thread scan. Throws
// std::bad_alloc only when the calling thread runs out while it holds the
// workers' results.
void scan_parallel(entry_list &list, const scan_options &opt, const scan_reporter &rep,
                   checking_pace &pace, scan_result &result, int workers, part_log &log);

// The number of threads that compare pairs for scan_options::threads:
// `requested` when it is above 1; for 0, one per processor the process may
// run on, at most 16, when Src and Dst both lie on local file systems, and
// 64 whatever the processor count when either lies on a file system whose
// requests wait on a network or another process (engine/compare/fs_kind.h).
int worker_count(int requested, const scan_options &opt);

// Of `workers`, those that fit the descriptors the process may still open.
int workers_within_descriptors(int workers);

#endif
