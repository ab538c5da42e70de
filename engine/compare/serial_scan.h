// The one-thread scan: the pairs of the pending table compared one after the
// other on the calling thread, for scan_tree and for the workers' scan when
// no worker is left; and one pair alone on its path, for the unit tests.
#ifndef BRINDEL_ENGINE_SERIAL_SCAN_H
#define BRINDEL_ENGINE_SERIAL_SCAN_H

#include <cstddef>

#include "engine/engine.h"
#include "engine/spread/pace.h"
#include "engine/store/scan_layout.h"

// The one-thread scan from pair `index` of `level` in the pending table on:
// that level's pairs from there, then every later level. From (0, 0) it
// compares the top pair and then, with opt.subdirs, every pending pair.
// Memory it cannot get ends the directory being read and is noted in
// result.alloc_failed.
// The entries each pair appended are noted in `log`, in order.
void scan_serial_from(entry_list &list, const scan_options &opt, const scan_reporter &rep,
                      checking_pace &pace, scan_result &result, int level, size_t index,
                      part_log &log);

// For the unit tests: compares one pair of directories, pair `index` of
// `level` in the list's pending table, on the calling thread. Appends an
// entry for every difference, queues the common subdirectories at level + 1,
// adds what it could not compare, left too deep or could not get memory for
// to `result` (not its entry count) and its counts to result.counts, and
// calls rep.progress and rep.checking once when the Src directory is open.
// Returns 1 when the Src directory was read to its end, 0 when it could not
// be opened or read, when memory ran out, or when (at level 0) Src and Dst
// are one directory.
int scan_pair(entry_list &list, const scan_options &opt, int level, int index,
              const scan_reporter &rep, scan_result &result);

#endif
