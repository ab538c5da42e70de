// One timed engine scan or reference walk and the comparison of their
// counts, shared by every table of scan_bench.
#ifndef BRINDEL_BENCH_SCAN_RUN_H
#define BRINDEL_BENCH_SCAN_RUN_H

#include <string>

#include "bench/bench.h"
#include "engine/engine.h"

// Threads the engine is asked for (0: one per processor it may use).
extern int engine_threads;

// One engine scan into `list` (cleared first), with subdirectories and
// hidden names on and a reporter that composes the status line's texts.
// Returns its time in seconds; c gets the report's counts.
double engine_scan(const std::string &src, const std::string &dst, entry_list &list,
                   walk_counts &c);
double engine_once(const std::string &src, const std::string &dst, walk_counts &c);
double reference_once(const std::string &src, const std::string &dst, walk_counts &c);

// Everything the engine reports must match: codes, directories read,
// directories that failed, depth notices.
bool agree(const walk_counts &engine, const walk_counts &ref);
void print_disagreement(const char *what, const walk_counts &a, const char *a_name,
                        const walk_counts &b, const char *b_name);

// The worker threads the engine uses when asked for `threads` with `procs`
// processors allowed (1: the single-threaded scan).
int threads_used(int threads, int procs);
// The speed goal of a scan at this many processors against the one-thread
// reference walker.
const char *ratio_goal(int procs, double ratio);
const char *pass_fail(bool ok);

#endif
