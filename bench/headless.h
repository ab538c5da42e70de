// The headless F7 the benchmarks measure against: the engine's scan and sort
// of one bench tree pair, as the program runs them, without the terminal.
#ifndef BRINDEL_BENCH_HEADLESS_H
#define BRINDEL_BENCH_HEADLESS_H

#include "bench/bench.h"

// Scans t.src against t.dst (all subdirectories, hidden names included,
// threads as the program asks) and sorts the entries by name. Returns the
// seconds both took; `entries` gets the count.
double headless_scan(const bench_tree &t, long &entries);

#endif
