// The tables of scan_bench, one function each. Each prints its table on
// standard output and sets `mismatch` when a count disagrees.
#ifndef BRINDEL_BENCH_TABLES_H
#define BRINDEL_BENCH_TABLES_H

#include <sched.h>

#include <vector>

#include "bench/bench.h"
#include "bench/options.h"

// Engine against the reference walker on every tree, all processors.
void scan_table(const std::vector<bench_tree> &trees, const bench_options &o, int procs,
                bool &mismatch);
// The largest tree with 1, 2, 4, ... processors.
void scaling_table(const bench_tree &t, const bench_options &o, const cpu_set_t &all_cpus,
                   bool &mismatch);
// sort_entries on 100,000 entries with the paths of a real tree.
void sort_table(const bench_options &o, bool &mismatch);
// The memory of one report of the largest tree, each case in a process of
// its own (started from `self`) but the last.
void memory_table(const bench_tree &big, const char *self, int procs, bool &mismatch);
// The child's side of memory_table: one line of figures on standard output.
int memory_child_main(const char *src, const char *dst, const char *threads);

#endif
