// scan_bench: times the engine's difference scan against a bare reference
// walker on synthetic trees of 10,000 to 500,000 files, times the entry
// ordering on 100,000 entries, and measures what a report costs in memory.
//
// Usage: scan_bench [options] [DIR]
//   DIR            where the trees are built (default: a new directory
//                  under /tmp)
//   --sizes LIST   comma-separated file counts, "k" and "m" allowed
//                  (default 10k,100k,500k)
//   --runs N       timed runs of each scan and sort, best one counts
//                  (default 5)
//   --jobs N       threads that build and remove the trees (default: the
//                  number of processors)
//   --seed N       shape of the trees (default 1)
//   --threads N    threads the engine is asked for (default 0: one per
//                  processor the process may use, at most 16)
//   --cpus LIST    processor counts of the scaling table, "all" allowed
//                  (default 1,2,4,8,all; "none" leaves the table out)
//   --tables LIST  tables to run: scan, scaling, sort, memory (the default
//                  set), shapes, tail, slowfs, or "all"
//   --shapes LIST  shapes of the shapes table: 100k-10k, 500k-30k, chain,
//                  binary-15, flat-300k, 1m-differ (default: all); of the
//                  tail table: 1m-differ, 1m-long-paths
//   --shape-scale F  their file counts times F (default 1)
//   --slice N      names in a slice of the parallel probe (default 2048)
//   --slow-delay-us N  slowfs table: delay of every metadata request on the
//                  slow file system (default 1000)
//   --slow-files N, --slow-dirs N  its tree (default 10k files in 200
//                  directories)
//   --slow-workers LIST  worker counts of the slowfs table (default
//                  1,16,64,128,auto; auto is the count the engine chooses)
//   --keep         leave the trees in DIR; a later run with the same DIR,
//                  sizes and seed reuses them
// (scan_bench --memory-child SRC DST THREADS is how the program measures
// one report's memory in a process of its own; scan_bench --probe SRC DST
// THREADS runs the parallel probe once, to profile it alone.)
// Exit status: 0 when the engine and the reference agree everywhere (goals
// missed or not), 1 when a count differs, 2 on a usage or set-up error.
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/allocator.h"
#include "bench/bench.h"
#include "bench/files.h"
#include "bench/options.h"
#include "bench/proc_info.h"
#include "bench/scan_run.h"
#include "bench/tables.h"

namespace {

int probe_main(const char *src, const char *dst, const char *threads)
{
    walk_counts c;
    double t0 = now_seconds();
    parallel_walk(src, dst, true, atoi(threads), 2048, c);
    printf("%.1f ms, %ld names, %ld directories, codes %s\n", (now_seconds() - t0) * 1e3,
           c.src_names, c.dirs_scanned, codes_text(c).c_str());
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    tune_allocator();  // as the program does
    if (argc == 5 && strcmp(argv[1], "--memory-child") == 0)
        return memory_child_main(argv[2], argv[3], argv[4]);
    if (argc == 5 && strcmp(argv[1], "--probe") == 0)
        return probe_main(argv[2], argv[3], argv[4]);

    bench_options o;
    if (!parse_options(argc, argv, o)) {
        usage();
        return 2;
    }
    engine_threads = o.threads;
    std::sort(o.sizes.begin(), o.sizes.end());
    o.sizes.erase(std::unique(o.sizes.begin(), o.sizes.end()), o.sizes.end());

    bool made_root = false;
    if (!bench_work_dir("scan_bench", o.dir, true, made_root))
        return 2;

    char date[64];
    time_t now = time(nullptr);
    strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", gmtime(&now));
    printf("scan_bench  %s\n", date);
    cpu_set_t all_cpus;
    if (sched_getaffinity(0, sizeof all_cpus, &all_cpus) != 0) {
        perror("scan_bench: sched_getaffinity");
        return 2;
    }
    const int procs = allowed_processors(all_cpus);
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    printf("machine     %ld processors (%d allowed), %s, MemTotal %s\n",
           sysconf(_SC_NPROCESSORS_ONLN), procs,
           first_field("/proc/cpuinfo", "model name").c_str(),
           first_field("/proc/meminfo", "MemTotal").c_str());
    printf("load        %.2f %.2f %.2f at the start\n", load[0], load[1], load[2]);
    printf("engine      threads %d asked, %d used on %d processors\n", engine_threads,
           threads_used(engine_threads, procs), procs);
    printf("trees in    %s: %s\n", o.dir.c_str(), filesystem_of(o.dir).c_str());
    printf("runs        best of %d after one untimed run; scans with subdirectories and hidden "
           "names on\n\n",
           o.runs);
    fflush(stdout);

    // The trees of --sizes serve the first tables only.
    bool sized = o.table("scan") || o.table("scaling") || o.table("memory");
    std::vector<bench_tree> trees(sized ? o.sizes.size() : 0);
    for (size_t i = 0; i < trees.size(); ++i) {
        if (!make_tree(o.dir, o.sizes[i], o.seed, o.jobs, trees[i]))
            return 2;
        const bench_tree &t = trees[i];
        printf("tree %7ld files: %ld directories, %d levels deep, %s in %.1f s\n", t.files,
               t.dirs, t.depth, t.reused ? "reused" : "built", t.build_seconds);
        fflush(stdout);
    }
    printf("\n");

    bool mismatch = false;
    if (o.table("scan"))
        scan_table(trees, o, procs, mismatch);
    if (o.table("scaling"))
        scaling_table(trees.back(), o, all_cpus, mismatch);
    if (o.table("sort"))
        sort_table(o, mismatch);
    if (o.table("memory"))
        memory_table(trees.back(), argv[0], procs, mismatch);
    if (o.table("shapes"))
        shapes_table(o, procs, mismatch);
    if (o.table("tail"))
        tail_table(o, argv[0], procs, mismatch);
    if (o.table("slowfs"))
        slowfs_table(o, mismatch);

    // --- Clean-up --------------------------------------------------------------
    if (o.keep) {
        printf("\ntrees kept in %s\n", o.dir.c_str());
    } else {
        for (const bench_tree &t : trees)
            remove_tree(t.dir, o.jobs);
        if (made_root)
            rmdir(o.dir.c_str());
    }
    if (mismatch) {
        fprintf(stderr, "scan_bench: counts disagree (see above)\n");
        return 1;
    }
    return 0;
}
