// The tables of scan_bench, one function each. Each prints its table on
// standard output and sets `mismatch` when a count disagrees.
#ifndef BRINDEL_BENCH_TABLES_H
#define BRINDEL_BENCH_TABLES_H

#include <sched.h>

#include <string>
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
struct mem_result {
    long entries = 0;
    double seconds = 0;       // the scan
    double sort_seconds = 0;  // sort_entries by name after it
    double heap = 0;     // mallinfo2 in-use bytes after the scan minus before
    double names = 0;    // heap of the entries' names
    double pending = 0;  // heap of the pending directory table
    long rss0_kb = 0, hwm_scan_kb = 0, hwm_sort_kb = 0;
    bool peak_reset = false;
    walk_counts counts;
};

// Scans src against dst into a new report in this process and measures
// it, then sorts it by name as the report does.
int memory_scan(const std::string &src, const std::string &dst, mem_result &m);
// The same in a new process of this program (`self`), with `threads`.
int memory_in_child(const char *self, const std::string &src, const std::string &dst,
                    int threads, mem_result &m);

// The child's side of memory_table: one line of figures on standard output.
int memory_child_main(const char *src, const char *dst, const char *threads);

// Brindel's scan beside the one-thread and the parallel probes on the
// shapes of shapes.h.
void shapes_table(const bench_options &o, int procs, bool &mismatch);
// The serial tail of a report of a million entries: scan, sort and peak
// memory per entry, with workers and with one thread.
void tail_table(const bench_options &o, const char *self, int procs, bool &mismatch);
// Dst through the slow file system at several worker counts.
void slowfs_table(const bench_options &o, bool &mismatch);

#endif
