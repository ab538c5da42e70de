// f7_bench: times F7 on a 100,000-file tree through a real terminal (the
// program in a pseudo-terminal, its output read by a terminal emulator)
// against the headless scan of the same trees, to show that drawing the
// progress does not slow the comparison down.
//
// Usage: f7_bench [--files N] [--runs N] [--keep] [DIR]
//   DIR        where the trees are built (default: a new directory under /tmp)
//   --files N  files in the Src tree (default 100000)
//   --runs N   timed runs of each, the best counts (default 5)
//   --keep     leave the trees in DIR for a later run
// Exit status: 0 when it ran (goal met or not), 2 on a set-up error.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "base/allocator.h"
#include "bench/bench.h"
#include "bench/files.h"
#include "bench/headless.h"
#include "tests/screen/harness.h"

namespace {

// One F7 through the terminal: from the key to the report standing on the
// screen with the program waiting for the next key.
double terminal_f7(const bench_tree &t, const std::string &home, std::string &title)
{
    std::ofstream cfg(home + "/.brindel.cfg");
    cfg << "cb_srcdir=+\ntxt_srcdir=" << t.src << "\ncb_dstdir=+\ntxt_dstdir=" << t.dst
        << "\ncb_subdirs=*\ncb_inc_all=*\ncb_keep_attr=\ncb_backup=\n";
    cfg.close();
    screen s;
    run_options o;
    o.home = home;
    if (!s.start({}, 24, 80, o)) {
        fprintf(stderr, "f7_bench: brindel did not start: %s\n", s.error().c_str());
        return -1;
    }
    double start = now_seconds();
    if (!s.key("F7", 120000)) {
        fprintf(stderr, "f7_bench: no settled screen after F7\n%s\n", s.dump().c_str());
        return -1;
    }
    double took = now_seconds() - start;
    title = s.row_trimmed(7);
    s.key("F12");
    s.key("F12");
    s.wait_exit();
    return took;
}

}  // namespace

int main(int argc, char **argv)
{
    tune_allocator();  // as the program does
    long files = 100000;
    int runs = 5;
    bool keep = false;
    std::string dir;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--files" && i + 1 < argc)
            files = atol(argv[++i]);
        else if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, atoi(argv[++i]));
        else if (a == "--keep")
            keep = true;
        else if (!a.empty() && a[0] != '-')
            dir = a;
        else {
            fprintf(stderr, "usage: f7_bench [--files N] [--runs N] [--keep] [DIR]\n");
            return 2;
        }
    }
    bool made_root = false;
    if (!bench_work_dir("f7_bench", dir, true, made_root))
        return 2;
    int jobs = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
    bench_tree t;
    if (!make_tree(dir, files, 1, jobs, t))
        return 2;
    std::string home = dir + "/home";
    mkdir(home.c_str(), 0755);

    long entries = 0;
    headless_scan(t, entries);  // warms the caches
    double best_headless = 1e30, best_terminal = 1e30;
    std::string title;
    for (int r = 0; r < runs; ++r) {
        best_headless = std::min(best_headless, headless_scan(t, entries));
        double f7 = terminal_f7(t, home, title);
        if (f7 < 0)
            return 2;
        best_terminal = std::min(best_terminal, f7);
    }
    double ratio = best_terminal / best_headless;
    printf("F7 through the terminal (80x24, best of %d), %ld files, %ld entries\n", runs, t.files,
           entries);
    printf("  report title: %s\n", title.c_str());
    printf("  headless scan + sort  %8.1f ms\n", best_headless * 1e3);
    printf("  F7 in the terminal    %8.1f ms\n", best_terminal * 1e3);
    printf("  difference            %8.1f ms (drawing, and the 5 ms the harness waits to see "
           "the screen settle)\n",
           (best_terminal - best_headless) * 1e3);
    printf("  ratio                 %8.3f   goal <= 1.2: %s\n", ratio, ratio <= 1.2 ? "pass" : "FAIL");

    if (!keep && made_root) {
        remove_tree(dir, jobs);
    }
    return 0;
}
