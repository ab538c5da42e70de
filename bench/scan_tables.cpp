// The scan and scaling tables: the engine against the one-thread reference
// walker, side by side.
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/proc_info.h"
#include "bench/scan_run.h"
#include "bench/tables.h"

// Both tables run the engine and the reference walker in turn over the same trees, keep each one's
// fastest time and print engine time divided by reference time. scan_table first checks the
// reference against the counts recorded for the tree, then the engine against the reference, and
// prints its rows after all the timing. scaling_table repeats the timing on one tree while the
// process is pinned to different numbers of processors. Both set mismatch on a disagreement and
// carry on without clearing it, so one flag can serve several tables. scan_table needs at least
// one tree.
void scan_table(const std::vector<bench_tree> &trees, const bench_options &o, int procs,
                bool &mismatch)
{
    struct scan_row {
        long files;
        const char *dst;
        long names, entries;
        double engine, ref;
        bool judged;
    };
    // Holds pointers into trees, which must stay unchanged while the cases are in use.
    struct scan_case {
        const bench_tree *tree;
        const char *label;
        std::string dst;
        const walk_counts *expect;
        bool judged;
    };
    std::vector<scan_case> scans;
    // Trees under 100,000 files are timed but get "-" in place of a verdict.
    for (const bench_tree &t : trees)
        scans.push_back(scan_case{&t, "dst", t.dst, &t.expect_dst, t.files >= 100000});
    // Not a goal: every Src file is an entry, which shows what building the
    // entries costs.
    scans.push_back(scan_case{&trees.back(), "dst-dirs", trees.back().dst_dirs,
                              &trees.back().expect_dirs, false});
    std::vector<scan_row> rows;
    for (const scan_case &c : scans) {
        const bench_tree &t = *c.tree;
        walk_counts ref, eng;
        reference_once(t.src, c.dst, ref);  // also warms the caches
        // The yardstick is checked before the engine is held to it, so a wrong tree or walker is
        // reported separately from a wrong engine.
        if (!same_codes(ref, *c.expect) || ref.src_names != c.expect->src_names ||
            ref.dirs_scanned != c.expect->dirs_scanned) {
            print_disagreement(("reference walker against the tree as built, " + c.dst).c_str(),
                               ref, "reference", *c.expect, "built");
            mismatch = true;
        }
        engine_once(t.src, c.dst, eng);
        if (!agree(eng, ref)) {
            print_disagreement(("engine against reference, " + c.dst).c_str(), eng, "engine", ref,
                               "reference");
            mismatch = true;
        }
        double best_e = 1e30, best_r = 1e30;
        for (int r = 0; r < o.runs; ++r) {
            walk_counts e2, r2;
            // Alternating the two within each round exposes both to similar changes in machine
            // load.
            best_e = std::min(best_e, engine_once(t.src, c.dst, e2));
            best_r = std::min(best_r, reference_once(t.src, c.dst, r2));
            if (!agree(e2, r2)) {
                print_disagreement("engine against reference in a timed run", e2, "engine", r2,
                                   "reference");
                mismatch = true;
            }
        }
        rows.push_back(scan_row{t.files, c.label, ref.src_names, total_entries(ref), best_e,
                                best_r, c.judged});
        printf("  %ld files, %s: codes %s\n", t.files, c.label, codes_text(ref).c_str());
    }
    printf("\nScan (engine scan_tree vs reference walker, %d processors)\n", procs);
    printf("%9s %-8s %10s %8s %10s %10s %7s %8s  %s\n", "files", "Dst", "Src names", "entries",
           "engine ms", "ref ms", "ratio", "us/name", "goal");
    for (const scan_row &r : rows) {
        // Below 1 the engine is faster: 20 ms against 80 ms gives 0.250, which passes the 0.33
        // goal on four or more processors.
        double ratio = r.engine / r.ref;
        printf("%9ld %-8s %10ld %8ld %10.1f %10.1f %7.3f %8.3f  %s\n", r.files, r.dst, r.names,
               r.entries, r.engine * 1e3, r.ref * 1e3, ratio,
               r.engine * 1e6 / static_cast<double>(r.names),
               r.judged ? ratio_goal(procs, ratio) : "-");
    }
    fflush(stdout);
}

void scaling_table(const bench_tree &t, const bench_options &o, const cpu_set_t &all_cpus,
                   bool &mismatch)
{
    const int procs = allowed_processors(all_cpus);
    if (!o.cpus.empty()) {
        printf("\nScaling (%ld files, dst; engine and reference side by side, best of %d)\n",
               t.files, o.runs);
        printf("%6s %8s %10s %10s %7s  %s\n", "procs", "threads", "engine ms", "ref ms", "ratio",
               "goal");
        std::vector<int> done;
        for (int want : o.cpus) {
            // 0 means all allowed processors, and larger requests are cut to that number. With 4
            // allowed, the list 1,2,4,8,0 becomes 1,2,4,4,4, and the check on done drops the
            // repeats.
            int n = want == 0 || want > procs ? procs : want;
            if (std::find(done.begin(), done.end(), n) != done.end())
                continue;
            done.push_back(n);
            if (!pin_to_first(all_cpus, n)) {
                perror("scan_bench: sched_setaffinity");
                continue;
            }
            walk_counts e0, r0;
            // An untimed round under the new pinning; its counts are not compared.
            engine_once(t.src, t.dst, e0);
            reference_once(t.src, t.dst, r0);
            double best_e = 1e30, best_r = 1e30;
            for (int r = 0; r < o.runs; ++r) {
                walk_counts e2, r2;
                best_e = std::min(best_e, engine_once(t.src, t.dst, e2));
                best_r = std::min(best_r, reference_once(t.src, t.dst, r2));
                // Checking the engine against the built counts too catches an error that both
                // walkers share.
                if (!agree(e2, r2) || !same_codes(e2, t.expect_dst)) {
                    print_disagreement("engine against reference in the scaling table", e2,
                                       "engine", r2, "reference");
                    mismatch = true;
                }
            }
            double ratio = best_e / best_r;
            printf("%6d %8d %10.1f %10.1f %7.3f  %s\n", n, threads_used(engine_threads, n),
                   best_e * 1e3, best_r * 1e3, ratio, ratio_goal(n, ratio));
            fflush(stdout);
        }
        // Gives the process its full processor set back, or later tables would run on the last
        // pinned subset.
        sched_setaffinity(0, sizeof all_cpus, &all_cpus);
    }
}
