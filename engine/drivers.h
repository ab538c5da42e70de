// The scan's two drivers, for scan_tree: the one-thread scan
// (engine/scan.cpp) and the worker threads (engine/parallel.cpp).
#ifndef BRINDEL_ENGINE_DRIVERS_H
#define BRINDEL_ENGINE_DRIVERS_H

#include "engine/engine.h"
#include "engine/pace.h"

// Makes the pending table ready for a scan: every level present, the top
// pair at level 0.
void prepare_pending(entry_list &list);

// Compares the top pair, then, with opt.subdirs, every pending pair level
// by level, one after the other on the calling thread.
void scan_serial(entry_list &list, const scan_options &opt, const scan_reporter &rep,
                 checking_pace &pace, scan_result &result);

// The same report as scan_serial, from `workers` worker threads.
void scan_parallel(entry_list &list, const scan_options &opt, const scan_reporter &rep,
                   checking_pace &pace, scan_result &result, int workers);

// The number of threads that compare pairs for scan_options::threads.
int worker_count(int requested);

#endif
