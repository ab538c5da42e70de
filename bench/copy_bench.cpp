// copy_bench: times F8 through a real terminal (the program in a
// pseudo-terminal, its output read by a terminal emulator) on 5,000 files
// of 100 bytes in 50 directories, all marked, from the "y" that answers the
// question until the options are back, against the same cp commands run one
// at a time in this process (the copy's own runner with one child at a
// time, nothing drawn). Each copy starts from a Dst holding only the 50
// empty directories.
//
// Usage: copy_bench [--dirs N] [--files N] [--runs N] [DIR]
//   DIR        where the trees are built (default: a new directory under /tmp,
//              removed at the end)
//   --dirs N   directories (default 50)
//   --files N  files in each (default 100)
//   --runs N   timed runs of each, the best counts (default 5)
// Run it under `taskset -c 0` for the one-processor figure: the program
// then runs one cp at a time.
// Exit status: 0 when it ran (goal met or not), 2 on a set-up error.
#include <dirent.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "copy/children.h"
#include "copy/cp_args.h"
#include "copy/series.h"
#include "tests/screen/harness.h"

namespace {

struct copy_tree {
    std::string src, dst;
    std::vector<std::string> names;  // relative paths of the files
};

bool build(const std::string &root, int dirs, int files, copy_tree &t)
{
    t.src = root + "/src";
    t.dst = root + "/dst";
    if (mkdir(t.src.c_str(), 0755) != 0 || mkdir(t.dst.c_str(), 0755) != 0) {
        fprintf(stderr, "copy_bench: mkdir in %s: %s\n", root.c_str(), strerror(errno));
        return false;
    }
    const std::string content(100, 'x');
    for (int d = 0; d < dirs; ++d) {
        std::string dir = "d" + std::to_string(100 + d);
        if (mkdir((t.src + "/" + dir).c_str(), 0755) != 0 || mkdir((t.dst + "/" + dir).c_str(), 0755) != 0)
            return false;
        for (int f = 0; f < files; ++f) {
            std::string name = dir + "/f" + std::to_string(1000 + f);
            std::ofstream(t.src + "/" + name, std::ios::binary) << content;
            t.names.push_back(name);
        }
    }
    std::sort(t.names.begin(), t.names.end());
    return true;
}

// Takes the copies away again: Dst holds only the empty directories.
bool empty_dst(const copy_tree &t)
{
    for (const std::string &n : t.names)
        if (unlink((t.dst + "/" + n).c_str()) != 0 && errno != ENOENT)
            return false;
    return true;
}

bool all_copied(const copy_tree &t)
{
    struct stat st;
    for (const std::string &n : t.names)
        if (stat((t.dst + "/" + n).c_str(), &st) != 0 || st.st_size != 100)
            return false;
    return true;
}

double reference(const copy_tree &t)
{
    double start = now_seconds();
    child_hooks hooks;
    hooks.prepare = [&](size_t i, std::vector<std::string> &argv) {
        argv = cp_command_now(false, false, t.src, t.dst, t.names[i]);
        return child_turn::run;
    };
    children_run r = run_children(t.names.size(), 1, hooks);
    double took = now_seconds() - start;
    for (const child_result &c : r.results)
        if (!child_succeeded(c))
            return -1;
    return took;
}

// One F8 through the terminal, timed from "y" to the options prompt with
// the program waiting for the next key.
double terminal_f8(const copy_tree &t, const std::string &home)
{
    std::ofstream cfg(home + "/.brindel.cfg");
    cfg << "cb_srcdir=+\ntxt_srcdir=" << t.src << "\ncb_dstdir=+\ntxt_dstdir=" << t.dst
        << "\ncb_subdirs=*\ncb_inc_all=\ncb_keep_attr=\ncb_backup=\n";
    cfg.close();
    screen s;
    run_options o;
    o.home = home;
    if (!s.start({}, 24, 80, o) || !s.key("F7", 60000) || !s.key("A F8")) {
        fprintf(stderr, "copy_bench: no report to copy from\n%s\n", s.dump().c_str());
        return -1;
    }
    double start = now_seconds();
    if (!s.key("y", 300000)) {
        fprintf(stderr, "copy_bench: no settled screen after y\n%s\n", s.dump().c_str());
        return -1;
    }
    double took = now_seconds() - start;
    std::string prompt = s.row_trimmed(23);
    s.key("F12");
    s.wait_exit();
    if (prompt.find("F7=Report") == std::string::npos) {
        fprintf(stderr, "copy_bench: not back in the options: %s\n", prompt.c_str());
        return -1;
    }
    return took;
}

}  // namespace

int main(int argc, char **argv)
{
    int dirs = 50, files = 100, runs = 5;
    std::string dir;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--dirs" && i + 1 < argc)
            dirs = std::max(1, atoi(argv[++i]));
        else if (a == "--files" && i + 1 < argc)
            files = std::max(1, atoi(argv[++i]));
        else if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, atoi(argv[++i]));
        else if (!a.empty() && a[0] != '-')
            dir = a;
        else {
            fprintf(stderr, "usage: copy_bench [--dirs N] [--files N] [--runs N] [DIR]\n");
            return 2;
        }
    }
    bool made_root = false;
    if (dir.empty()) {
        char tmpl[] = "/tmp/copy_bench.XXXXXX";
        if (!mkdtemp(tmpl)) {
            perror("copy_bench: mkdtemp");
            return 2;
        }
        dir = tmpl;
        made_root = true;
    } else if (mkdir(dir.c_str(), 0755) != 0) {
        fprintf(stderr, "copy_bench: mkdir %s: %s (give a new directory)\n", dir.c_str(), strerror(errno));
        return 2;
    }
    copy_tree t;
    if (!build(dir, dirs, files, t))
        return 2;
    std::string home = dir + "/home";
    mkdir(home.c_str(), 0755);

    double best_ref = 1e30, best_f8 = 1e30;
    for (int r = 0; r < runs; ++r) {
        double ref = reference(t);
        if (ref < 0 || !all_copied(t) || !empty_dst(t)) {
            fprintf(stderr, "copy_bench: the reference copies failed\n");
            return 2;
        }
        double f8 = terminal_f8(t, home);
        if (f8 < 0 || !all_copied(t) || !empty_dst(t)) {
            fprintf(stderr, "copy_bench: F8 did not copy every file\n");
            return 2;
        }
        best_ref = std::min(best_ref, ref);
        best_f8 = std::min(best_f8, f8);
    }
    int at_once = copies_at_once();
    double ratio = best_f8 / best_ref;
    bool one = at_once == 1;
    double goal = one ? 1.05 : 0.25;
    printf("F8 through the terminal (80x24, best of %d), %zu files of 100 bytes in %d directories\n",
           runs, t.names.size(), dirs);
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    sched_getaffinity(0, sizeof cpus, &cpus);
    printf("  processors the program may use  %d (cp at once: %d)\n", CPU_COUNT(&cpus), at_once);
    printf("  cp one at a time (reference)  %8.1f ms  (%.0f us per file)\n", best_ref * 1e3,
           best_ref * 1e6 / static_cast<double>(t.names.size()));
    printf("  F8 in the terminal            %8.1f ms\n", best_f8 * 1e3);
    if (one || at_once >= 4)
        printf("  ratio                         %8.3f   goal <= %.2f: %s\n", ratio, goal,
               ratio <= goal ? "pass" : "FAIL");
    else
        printf("  ratio                         %8.3f   (no goal for %d processors)\n", ratio, at_once);

    if (made_root)
        remove_tree(dir, 1);
    return 0;
}
