// The shapes table (Brindel's scan against the one-thread and the parallel
// probes on every shape) and the tail table (what a report of a million
// entries costs after the walk: sort, list, memory).
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/scan_run.h"
#include "bench/shapes.h"
#include "bench/tables.h"

namespace {

// Measures the engine against two probe walkers on generated trees, and what a very large report
// costs after the walk. shapes_table builds a shape, runs the three scanners once to compare their
// counts with those the shape was planned to give, times them over o.runs rounds, and prints its
// rows after the last shape. tail_table hands the all_differ shapes to tail_of_shape, which takes
// the parallel probe's time as the yardstick and measures the engine in child processes. Failures
// and wrong counts set the caller's mismatch flag, which is not cleared here, and the work goes
// on.
double parallel_once(const std::string &src, const std::string &dst, int threads, size_t slice,
                     walk_counts &c)
{
    double t0 = now_seconds();
    parallel_walk(src, dst, true, threads, slice, c);
    return now_seconds() - t0;
}

// A probe's counts against what the shape must give.
bool probe_agrees(const walk_counts &c, const walk_counts &expect)
{
    // Besides the codes, the names read, directories scanned and deepest level must match, so a
    // probe that skips a subtree without differences is caught too. A failed directory is refused
    // whatever expect holds.
    return same_codes(c, expect) && c.src_names == expect.src_names &&
           c.dirs_scanned == expect.dirs_scanned && c.dirs_failed == 0 &&
           c.max_levels == expect.max_levels;
}

bool chosen(const bench_options &o, const shape_recipe &s)
{
    // An empty list selects all shapes; otherwise the name must match exactly.
    return o.shapes.empty() || std::find(o.shapes.begin(), o.shapes.end(), s.name) != o.shapes.end();
}

}  // namespace

void shapes_table(const bench_options &o, int procs, bool &mismatch)
{
    // Results wait here because the table is printed after the last shape. The three times are in
    // seconds and become milliseconds in the final printf.
    struct row {
        shape_recipe recipe;
        long names, entries, dirs;
        double engine, ref, par;
    };
    std::vector<row> rows;
    std::vector<shape_tree> kept;
    printf("\nShapes: building (scale %.3g)\n", o.shape_scale);
    for (const shape_recipe &recipe : shape_recipes(o.shape_scale)) {
        if (!chosen(o, recipe) || recipe.tail_only)
            continue;
        shape_tree t;
        if (!make_shape(o.dir, recipe, o.jobs, t)) {
            mismatch = true;
            continue;
        }
        printf("  %-10s %ld files, %ld directories, %s in %.1f s\n", recipe.name.c_str(),
               recipe.files, t.dirs, t.reused ? "reused" : "built", t.build_seconds);
        fflush(stdout);
        walk_counts ref, par, eng;
        reference_once(t.src, t.dst, ref);  // also warms the caches
        parallel_once(t.src, t.dst, procs, o.slice, par);
        engine_once(t.src, t.dst, eng);
        if (!probe_agrees(ref, t.expect)) {
            print_disagreement(("one-thread probe against the shape as built, " + recipe.name).c_str(),
                               ref, "probe-1", t.expect, "built");
            mismatch = true;
        }
        if (!probe_agrees(par, t.expect)) {
            print_disagreement(("parallel probe against the shape as built, " + recipe.name).c_str(),
                               par, "probe-N", t.expect, "built");
            mismatch = true;
        }
        if (!agree(eng, t.expect)) {
            print_disagreement(("engine against the shape as built, " + recipe.name).c_str(), eng,
                               "engine", t.expect, "built");
            mismatch = true;
        }
        // Larger than a real time, so the first run replaces it. o.runs must be at least 1, or the
        // 1e30 would reach the table.
        double be = 1e30, br = 1e30, bp = 1e30;
        for (int r = 0; r < o.runs; ++r) {
            walk_counts e2, r2, p2;
            // The scanners take turns within a round, so a slow spell of the machine falls on all
            // of them rather than on one.
            be = std::min(be, engine_once(t.src, t.dst, e2));
            bp = std::min(bp, parallel_once(t.src, t.dst, procs, o.slice, p2));
            br = std::min(br, reference_once(t.src, t.dst, r2));
            if (!agree(e2, t.expect) || !probe_agrees(p2, t.expect) ||
                !probe_agrees(r2, t.expect)) {
                print_disagreement(("a timed run of " + recipe.name).c_str(), e2, "engine", p2,
                                   "probe-N");
                mismatch = true;
            }
        }
        rows.push_back(row{recipe, t.expect.src_names, total_entries(t.expect), t.dirs, be, br, bp});
        printf("  %-10s codes %s\n", recipe.name.c_str(), codes_text(t.expect).c_str());
        fflush(stdout);
        if (o.keep)
            continue;
        // Removing the tree here, not after the loop, keeps the shapes from piling up on disk; the
        // row already holds the numbers the table needs.
        remove_tree(t.dir, o.jobs);
    }
    printf("\nShapes (Brindel's scan_tree, %d workers, against the one-thread probe and the "
           "%d-thread probe; best of %d)\n",
           threads_used(engine_threads, procs), procs, o.runs);
    printf("%-10s %9s %8s %8s %10s %10s %10s %8s %8s  %s\n", "shape", "Src names", "entries",
           "dirs", "Brindel ms", "probe-1 ms", "probe-N ms", "B/pN", "B/p1", "goal");
    for (const row &r : rows) {
        // Below 1 the engine is faster: 30 ms against 40 ms gives 0.75, within the 1.05 goal.
        double vs_par = r.engine / r.par, vs_ref = r.engine / r.ref;
        char goal[48];
        // With every file in one directory the walk cannot be shared out by directory, so the flat
        // shape is judged against the one-thread probe: 12 ms against 100 ms gives 0.12 and
        // passes.
        if (r.recipe.kind == shape_kind::flat)
            snprintf(goal, sizeof goal, "B/p1 <= 0.15: %s", pass_fail(vs_ref <= 0.15));
        else
            snprintf(goal, sizeof goal, "B/pN <= 1.05: %s", pass_fail(vs_par <= 1.05));
        printf("%-10s %9ld %8ld %8ld %10.1f %10.1f %10.1f %8.3f %8.3f  %s\n",
               r.recipe.name.c_str(), r.names, r.entries, r.dirs, r.engine * 1e3, r.ref * 1e3,
               r.par * 1e3, vs_par, vs_ref, goal);
    }
    fflush(stdout);
}

namespace {

void tail_of_shape(const bench_options &o, const char *self, int procs, const shape_recipe &recipe,
                   bool &mismatch)
{
    shape_tree t;
    if (!make_shape(o.dir, recipe, o.jobs, t)) {
        mismatch = true;
        return;
    }
    walk_counts par;
    parallel_once(t.src, t.dst, procs, o.slice, par);
    double best_par = 1e30;
    for (int r = 0; r < o.runs; ++r)
        best_par = std::min(best_par, parallel_once(t.src, t.dst, procs, o.slice, par));
    printf("\nTail (%s: %ld entries, paths of %.1f bytes on average; each case in a new process, "
           "best of %d; the %d-thread probe's walk: %.1f ms)\n",
           recipe.name.c_str(), total_entries(t.expect), t.mean_path, o.runs, procs, best_par * 1e3);
    printf("  peak/e: VmHWM after the sort minus VmRSS before the scan, per entry; "
           "goal: scan + sort <= 1.3 x the probe's walk, peak/e <= 220 B\n");
    printf("%8s %8s %9s %9s %9s %7s %7s %7s %8s %8s  %s\n", "workers", "entries", "scan ms",
           "sort ms", "scan+sort", "x probe", "heap/e", "name/e", "peak MB", "peak/e", "goal");
    const int threads_cases[] = {engine_threads, 1};
    for (int threads : threads_cases) {
        // The fastest run is kept whole, so the times and memory figures of a row belong to one
        // process instead of being minima from several.
        mem_result best;
        bool have = false;
        for (int r = 0; r < o.runs; ++r) {
            mem_result m;
            // A failed child ends the runs for this worker count, but a result from an earlier run
            // is still printed.
            if (!memory_in_child(self, t.src, t.dst, threads, m)) {
                fprintf(stderr, "scan_bench: the tail measurement failed\n");
                mismatch = true;
                break;
            }
            if (!same_codes(m.counts, t.expect)) {
                print_disagreement("tail", m.counts, "engine", t.expect, "built");
                mismatch = true;
            }
            if (!have || m.seconds + m.sort_seconds < best.seconds + best.sort_seconds)
                best = m;
            have = true;
        }
        if (!have)
            continue;
        // An empty report counts as one entry, which keeps the divisions below finite.
        double n = static_cast<double>(best.entries > 0 ? best.entries : 1);
        double total = best.seconds + best.sort_seconds;
        // The memory figures are in kB: a growth of 200,000 kB over 1,000,000 entries is 204.8
        // bytes an entry, inside the 220 goal.
        double peak_e = static_cast<double>(best.hwm_sort_kb - best.rss0_kb) * 1024.0 / n;
        char goal[64];
        // The time goal is the workers'; one thread is measured for its memory.
        snprintf(goal, sizeof goal, "%s, %s", threads == 1 ? "-" : pass_fail(total <= 1.3 * best_par),
                 pass_fail(peak_e <= 220));
        printf("%8d %8ld %9.1f %9.1f %9.1f %7.2f %7.0f %7.0f %8.1f %8.0f  %s%s\n",
               threads_used(threads, procs), best.entries, best.seconds * 1e3,
               best.sort_seconds * 1e3, total * 1e3, total / best_par, best.heap / n,
               best.names / n, best.hwm_sort_kb / 1024.0, peak_e, goal,
               best.peak_reset ? "" : " (peak not reset)");
        fflush(stdout);
    }
    if (!o.keep)
        remove_tree(t.dir, o.jobs);
}

}  // namespace

// Picks shapes by all_differ, not by tail_only, so a shape with all_differ alone is measured in
// both tables.
void tail_table(const bench_options &o, const char *self, int procs, bool &mismatch)
{
    for (const shape_recipe &s : shape_recipes(o.shape_scale))
        if (s.all_differ && chosen(o, s))
            tail_of_shape(o, self, procs, s, mismatch);
}
