// copy_bench: times F8 through a real terminal against bare loops of cp.
//
// F8 runs in the program in a pseudo-terminal, its output read by a terminal
// emulator (the screen-test harness): F7, A, F8, and the clock runs from the
// "y" that answers the question until the options prompt stands on the
// status line, drawn once the last cp has ended. The references are two
// loops written here, sharing no code with the program: each starts the
// same argument vector as the program ("cp -dRT SRC/x DST/x") with
// posix_spawnp and nothing else (no pipes, no descriptors watched), with the
// environment the harness gives the program, so the same locale for cp:
//   one at a time  start one cp, waitpid for it, start the next;
//   N at once      keep N running, start the next as soon as waitpid(-1)
//                  returns any of them; N is the program's rule for the
//                  copies at once (one per processor this process may run
//                  on, at most 8), computed here from sched_getaffinity.
// Two trees: the bench's own (files of 100 bytes in directories) and a copy
// of a system directory it did not plan (regular files found by walking it,
// hidden names left out, up to a limit), so that the figures do not rest on
// one tree's shape. Each Dst holds only the directories, so that with
// "Check All Subdirectories" every file is an entry to copy; every run
// starts from that Dst and is checked to have copied every file at its
// size. Runs alternate, N at once, F8, one at a time, so that the ratios of
// a round are taken in the same minute; the load average (/proc/loadavg,
// one minute) is read after each run. Per file it also gives what the
// scheduler counted for the thread that starts the copies (the loop's, the
// program's main thread): time on a processor and time waiting for one,
// the CPU time of the cp processes, and the harness's own time during F8.
//
// Usage: copy_bench [--dirs N] [--files N] [--runs N] [--sys PATH]
//                   [--sys-files N] [--no-sys] [DIR]
//   DIR            where the trees are built (default: a new directory under
//                  /tmp, removed at the end)
//   --dirs N       directories of the bench's tree (default 50)
//   --files N      files in each (default 100)
//   --runs N       rounds (default 5)
//   --sys PATH     the directory whose copy is the second tree (default
//                  /usr/include, else /usr/share/doc)
//   --sys-files N  files taken from it (default 3000)
//   --no-sys       the bench's tree only
// Run it under `taskset -c 0-3` or `taskset -c 0` for fewer processors: the
// program and the N of the second loop follow the affinity.
// Exit status: 0 when it ran (goal met or not), 2 on a set-up error or when
// a run did not copy every file.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/owners.h"
#include "bench/bench.h"
#include "bench/files.h"
#include "bench/run_info.h"
#include "tests/screen/harness.h"

namespace {

// F8 within this much of the bare loop with as many cp at once.
constexpr double goal_ratio = 1.10;

struct copy_tree {
    std::string label;
    std::string src, dst;
    std::vector<std::string> names;  // relative paths of the files, in the order copied
    std::vector<off_t> sizes;        // their sizes in Src
    std::vector<std::string> dirs;   // relative paths of the directories, parents first
    long long bytes = 0;
};

bool make_dirs(copy_tree &t)
{
    if (!make_bench_dir(t.src) || !make_bench_dir(t.dst))
        return false;
    for (const std::string &d : t.dirs)
        if (!make_bench_dir(t.src + "/" + d) || !make_bench_dir(t.dst + "/" + d))
            return false;
    return true;
}

bool build_own(const std::string &root, int dirs, int files, copy_tree &t)
{
    t.label = std::to_string(dirs * files) + " files of 100 B in " + std::to_string(dirs) +
              " directories";
    t.src = root + "/own-src";
    t.dst = root + "/own-dst";
    for (int d = 0; d < dirs; ++d)
        t.dirs.push_back("d" + std::to_string(100 + d));
    if (!make_dirs(t))
        return false;
    const std::string content(100, 'x');
    for (const std::string &dir : t.dirs)
        for (int f = 0; f < files; ++f) {
            std::string name = dir + "/f" + std::to_string(1000 + f);
            if (!write_small_file(t.src + "/" + name, content))
                return false;
            t.names.push_back(name);
            t.sizes.push_back(100);
            t.bytes += 100;
        }
    return true;
}

// The regular files below from/rel in byte order, depth first, up to
// `limit` of them; the directories that hold them go to dirs.
void walk(const std::string &from, const std::string &rel, size_t limit, copy_tree &t)
{
    std::vector<std::string> names;
    {
        dir_handle d(opendir((rel.empty() ? from : from + "/" + rel).c_str()));
        if (!d)
            return;
        while (struct dirent *e = readdir(d.get()))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
    }
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) {
        if (t.names.size() >= limit)
            return;
        std::string path = rel.empty() ? n : rel + "/" + n;
        struct stat st;
        if (lstat((from + "/" + path).c_str(), &st) != 0)
            continue;
        if (S_ISREG(st.st_mode) && access((from + "/" + path).c_str(), R_OK) == 0) {
            t.names.push_back(path);
            t.sizes.push_back(st.st_size);
            t.bytes += st.st_size;
        } else if (S_ISDIR(st.st_mode)) {
            size_t before = t.names.size();
            size_t at = t.dirs.size();
            t.dirs.push_back(path);
            walk(from, path, limit, t);
            if (t.names.size() == before)
                t.dirs.resize(at);  // no file below it
        }
    }
}

bool copy_file(const std::string &from, const std::string &to)
{
    fd_owner in(open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in)
        return false;
    fd_owner out(open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!out)
        return false;
    char buf[65536];
    for (;;) {
        ssize_t n = read(in.get(), buf, sizeof buf);
        if (n == 0)
            break;
        if (n < 0 || write(out.get(), buf, static_cast<size_t>(n)) != n)
            return false;
    }
    return close(out.release()) == 0;
}

bool build_system(const std::string &root, const std::string &from, size_t limit, copy_tree &t)
{
    t.src = root + "/sys-src";
    t.dst = root + "/sys-dst";
    walk(from, "", limit, t);
    if (t.names.empty()) {
        fprintf(stderr, "copy_bench: no readable file below %s\n", from.c_str());
        return false;
    }
    if (!make_dirs(t))
        return false;
    for (size_t i = 0; i < t.names.size(); ++i)
        if (!copy_file(from + "/" + t.names[i], t.src + "/" + t.names[i])) {
            fprintf(stderr, "copy_bench: copying %s/%s: %s\n", from.c_str(), t.names[i].c_str(),
                    strerror(errno));
            return false;
        }
    char size[32];
    snprintf(size, sizeof size, "%.1f", static_cast<double>(t.bytes) / 1e6);
    t.label = "copy of " + from + ": " + std::to_string(t.names.size()) + " files, " + size +
              " MB, " + std::to_string(t.dirs.size()) + " directories";
    return true;
}

// Takes the copies away again: Dst holds only the directories.
bool empty_dst(const copy_tree &t)
{
    for (const std::string &n : t.names)
        if (unlink((t.dst + "/" + n).c_str()) != 0 && errno != ENOENT)
            return false;
    return true;
}

// Every file in Dst, regular, at its size in Src.
bool all_copied(const copy_tree &t)
{
    struct stat st;
    for (size_t i = 0; i < t.names.size(); ++i)
        if (lstat((t.dst + "/" + t.names[i]).c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            st.st_size != t.sizes[i])
            return false;
    return true;
}

// The environment the harness gives the program (and so its cp).
struct child_env {
    std::vector<std::string> vars;
    std::vector<char *> envp;

    explicit child_env(const std::string &home)
    {
        vars = {"TERM=xterm-256color", "HOME=" + home, "TZ=UTC", "LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
        if (const char *path = getenv("PATH"))
            vars.push_back(std::string("PATH=") + path);
        for (std::string &v : vars)
            envp.push_back(&v[0]);
        envp.push_back(nullptr);
    }
};

// The argument vectors of every copy, made before the clock starts.
struct cp_commands {
    std::vector<std::vector<std::string>> words;
    std::vector<std::vector<char *>> argv;

    explicit cp_commands(const copy_tree &t)
    {
        words.reserve(t.names.size());
        for (const std::string &n : t.names)
            words.push_back({"cp", "-dRT", t.src + "/" + n, t.dst + "/" + n});
        argv.resize(words.size());
        for (size_t i = 0; i < words.size(); ++i) {
            for (std::string &w : words[i])
                argv[i].push_back(&w[0]);
            argv[i].push_back(nullptr);
        }
    }
};

// What the scheduler counted for one thread (/proc/.../schedstat): seconds
// on a processor and seconds runnable but waiting for one.
struct thread_time {
    double on_cpu = 0, waiting = 0;
};

bool read_schedstat(const std::string &path, thread_time &out)
{
    std::string s = read_small_file(path);
    unsigned long long run = 0, wait = 0;
    if (sscanf(s.c_str(), "%llu %llu", &run, &wait) != 2)
        return false;
    out.on_cpu = static_cast<double>(run) / 1e9;
    out.waiting = static_cast<double>(wait) / 1e9;
    return true;
}

double children_cpu()
{
    struct rusage c;
    getrusage(RUSAGE_CHILDREN, &c);
    auto sec = [](const struct timeval &tv) {
        return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
    };
    return sec(c.ru_utime) + sec(c.ru_stime);
}

// One timed run: wall seconds; for the thread that ran the copies (the
// bare loop, the program's), seconds on a processor and seconds waiting
// for one; CPU seconds of the cp processes; for F8, the harness's seconds
// on a processor meanwhile; the load average after it.
struct run_time {
    double wall = -1;
    double runner_cpu = 0, runner_wait = 0;
    double cp_cpu = 0;
    double harness_cpu = 0;
    double load = 0;
};

bool exited_well(int status)
{
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The bare loop: `at_once` cp running until every one has been started
// and reaped. With at_once 1 it waits for the one it started.
run_time bare_loop(const cp_commands &cmds, size_t at_once, child_env &env)
{
    run_time out;
    std::vector<pid_t> live;
    live.reserve(at_once);
    size_t next = 0, bad = 0;
    thread_time before, after;
    read_schedstat("/proc/thread-self/schedstat", before);
    double cp_before = children_cpu();
    double start = now_seconds();
    while (next < cmds.argv.size() || !live.empty()) {
        while (next < cmds.argv.size() && live.size() < at_once) {
            pid_t pid;
            char *const *argv = cmds.argv[next].data();
            if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv, env.envp.data()) != 0)
                return out;
            live.push_back(pid);
            ++next;
        }
        int status;
        pid_t got = waitpid(at_once == 1 ? live[0] : -1, &status, 0);
        if (got < 0 && errno == EINTR)
            continue;
        auto it = std::find(live.begin(), live.end(), got);
        if (it == live.end())
            return out;  // not ours, or no child at all
        live.erase(it);
        if (!exited_well(status))
            ++bad;
    }
    out.wall = now_seconds() - start;
    read_schedstat("/proc/thread-self/schedstat", after);
    out.runner_cpu = after.on_cpu - before.on_cpu;
    out.runner_wait = after.waiting - before.waiting;
    out.cp_cpu = children_cpu() - cp_before;
    out.load = load_now();
    return bad == 0 ? out : run_time();
}

// CPU seconds of the reaped children of a process (/proc/PID/stat: cutime
// and cstime, fields 16 and 17); false when it cannot be read.
bool reaped_cpu(pid_t pid, double &out)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t close = s.rfind(')');
    if (close == std::string::npos)
        return false;
    // Counted from the state, field 3, which follows the name.
    std::vector<std::string> fields;
    size_t p = close + 2;
    while (p < s.size()) {
        size_t e = s.find(' ', p);
        fields.push_back(s.substr(p, e == std::string::npos ? std::string::npos : e - p));
        if (e == std::string::npos)
            break;
        p = e + 1;
    }
    if (fields.size() < 15)
        return false;
    out = (atof(fields[13].c_str()) + atof(fields[14].c_str())) / static_cast<double>(sysconf(_SC_CLK_TCK));
    return true;
}

// One F8 through the terminal, timed from "y" to the options prompt.
run_time terminal_f8(const copy_tree &t, const std::string &home)
{
    run_time out;
    std::ofstream cfg(home + "/.brindel.cfg");
    cfg << "cb_srcdir=+\ntxt_srcdir=" << t.src << "\ncb_dstdir=+\ntxt_dstdir=" << t.dst
        << "\ncb_subdirs=*\ncb_inc_all=\ncb_keep_attr=\ncb_backup=\n";
    cfg.close();
    screen s;
    run_options o;
    o.home = home;
    if (!s.start({}, 24, 80, o) || !s.key("F7", 60000) || !s.key("A F8")) {
        fprintf(stderr, "copy_bench: no report to copy from\n%s\n", s.dump().c_str());
        return out;
    }
    const std::string question = "Copy " + std::to_string(t.names.size()) + " items";
    if (s.row_trimmed(23).find(question) == std::string::npos) {
        fprintf(stderr, "copy_bench: not the question for every file\n%s\n", s.dump().c_str());
        return out;
    }
    // The program's main thread runs the copies.
    const std::string main_thread =
        "/proc/" + std::to_string(s.pid()) + "/task/" + std::to_string(s.pid()) + "/schedstat";
    thread_time before, after, harness_before, harness_after;
    double cp_before = 0, cp_after = 0;
    bool counted = read_schedstat(main_thread, before) && reaped_cpu(s.pid(), cp_before) &&
                   read_schedstat("/proc/thread-self/schedstat", harness_before);
    // The clock stops when the options prompt stands on the status line,
    // which the program draws once the last cp has ended; the harness then
    // waits, outside the time, for the program to read its terminal again.
    double start = now_seconds();
    s.send("y");
    bool back = false;
    for (int waited = 0; !back && waited < 600 && s.row(23).find("failed") == std::string::npos; ++waited)
        back = s.wait_row(23, "F7=Report", 1000);
    double took = now_seconds() - start;
    counted = counted && read_schedstat(main_thread, after) && reaped_cpu(s.pid(), cp_after) &&
              read_schedstat("/proc/thread-self/schedstat", harness_after);
    out.load = load_now();
    if (!back || !s.settle(60000)) {
        fprintf(stderr, "copy_bench: not back in the options after y\n%s\n", s.dump().c_str());
        return out;
    }
    s.key("F12");
    s.wait_exit();
    if (counted) {
        out.runner_cpu = after.on_cpu - before.on_cpu;
        out.runner_wait = after.waiting - before.waiting;
        out.cp_cpu = cp_after - cp_before;
        out.harness_cpu = harness_after.on_cpu - harness_before.on_cpu;
    }
    out.wall = took;
    return out;
}

struct round_times {
    run_time many, f8, one;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Rounds of N at once, F8, one at a time on one tree, each checked and
// undone. False when a run did not copy every file.
bool measure(const copy_tree &t, const std::string &home, int runs, size_t at_once,
             std::vector<round_times> &rounds)
{
    cp_commands cmds(t);
    child_env env(home);
    for (int r = 0; r < runs; ++r) {
        round_times rt;
        const char *what = "";
        rt.many = bare_loop(cmds, at_once, env);
        if (rt.many.wall < 0 || !all_copied(t)) {
            what = "the bare loop with several at once";
        } else if (!empty_dst(t)) {
            what = "emptying Dst";
        } else if ((rt.f8 = terminal_f8(t, home)).wall < 0 || !all_copied(t)) {
            what = "F8";
        } else if (!empty_dst(t)) {
            what = "emptying Dst";
        } else if ((rt.one = bare_loop(cmds, 1, env)).wall < 0 || !all_copied(t)) {
            what = "the bare loop with one at a time";
        } else if (!empty_dst(t)) {
            what = "emptying Dst";
        }
        if (*what) {
            fprintf(stderr, "copy_bench: %s did not copy every file of %s\n", what, t.label.c_str());
            return false;
        }
        rounds.push_back(rt);
    }
    return true;
}

void report(const copy_tree &t, const std::vector<round_times> &rounds, size_t at_once)
{
    const double files = static_cast<double>(t.names.size());
    printf("\n%s\n", t.label.c_str());
    printf("  round  one at a time ms (load)  %zu at once ms (load)  F8 ms (load)        F8/one   F8/%zu\n",
           at_once, at_once);
    std::vector<double> to_one, to_many;
    for (size_t r = 0; r < rounds.size(); ++r) {
        const round_times &x = rounds[r];
        double a = x.f8.wall / x.one.wall, b = x.f8.wall / x.many.wall;
        to_one.push_back(a);
        to_many.push_back(b);
        printf("  %5zu  %10.1f (%5.2f)       %10.1f (%5.2f)     %9.1f (%5.2f)  %7.3f  %6.3f\n", r + 1,
               x.one.wall * 1e3, x.one.load, x.many.wall * 1e3, x.many.load, x.f8.wall * 1e3,
               x.f8.load, a, b);
    }
    // Per file, the median over the rounds.
    auto per_file = [&](run_time round_times::*which, double run_time::*field) {
        std::vector<double> v;
        for (const round_times &x : rounds)
            v.push_back((x.*which).*field * 1e6 / files);
        return median(v);
    };
    printf("  per file, median us      wall  runner on CPU  runner waiting for CPU  cp CPU\n");
    const std::string many = std::to_string(at_once) + " at once";
    const struct {
        const char *name;
        run_time round_times::*which;
    } rows[] = {{"one at a time", &round_times::one}, {many.c_str(), &round_times::many},
                {"F8 (the program)", &round_times::f8}};
    for (const auto &row : rows)
        printf("  %-20s %8.0f  %13.0f  %22.0f  %6.0f\n", row.name, per_file(row.which, &run_time::wall),
               per_file(row.which, &run_time::runner_cpu), per_file(row.which, &run_time::runner_wait),
               per_file(row.which, &run_time::cp_cpu));
    printf("  the harness meanwhile on CPU %.0f us per file\n",
           per_file(&round_times::f8, &run_time::harness_cpu));
    double m = median(to_many);
    printf("  median F8/one %.3f, F8/%zu %.3f   goal F8/%zu <= %.2f: %s\n", median(to_one), at_once, m,
           at_once, goal_ratio, m <= goal_ratio ? "met" : "NOT met");
}

int number(const char *s)
{
    return std::max(1, atoi(s));
}

}  // namespace

int main(int argc, char **argv)
{
    int dirs = 50, files = 100, runs = 5, sys_files = 3000;
    bool with_sys = true;
    std::string dir, sys;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool more = i + 1 < argc;
        if (a == "--dirs" && more)
            dirs = number(argv[++i]);
        else if (a == "--files" && more)
            files = number(argv[++i]);
        else if (a == "--runs" && more)
            runs = number(argv[++i]);
        else if (a == "--sys" && more)
            sys = argv[++i];
        else if (a == "--sys-files" && more)
            sys_files = number(argv[++i]);
        else if (a == "--no-sys")
            with_sys = false;
        else if (!a.empty() && a[0] != '-')
            dir = a;
        else {
            fprintf(stderr, "usage: copy_bench [--dirs N] [--files N] [--runs N] [--sys PATH]"
                            " [--sys-files N] [--no-sys] [DIR]\n");
            return 2;
        }
    }
    if (with_sys && sys.empty()) {
        struct stat st;
        sys = stat("/usr/include", &st) == 0 ? "/usr/include" : "/usr/share/doc";
    }
    bool made_root = false;
    if (!bench_work_dir("copy_bench", dir, false, made_root))
        return 2;
    std::vector<copy_tree> trees(1);
    if (!build_own(dir, dirs, files, trees[0]))
        return 2;
    if (with_sys) {
        trees.emplace_back();
        if (!build_system(dir, sys, static_cast<size_t>(sys_files), trees.back()))
            return 2;
    }
    std::string home = dir + "/home";
    if (!make_bench_dir(home))
        return 2;

    // The program's rule for the copies at once, worked out here.
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    int processors = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    size_t at_once = static_cast<size_t>(std::min(std::max(processors, 1), 8));
    printf("F8 through the terminal (80x24) against bare loops of cp, %d rounds\n", runs);
    printf("  processors this process may run on %d of %ld online; cp at once %zu\n", processors,
           sysconf(_SC_NPROCESSORS_ONLN), at_once);

    int status = 0;
    for (const copy_tree &t : trees) {
        std::vector<round_times> rounds;
        if (!measure(t, home, runs, at_once, rounds)) {
            status = 2;
            break;
        }
        report(t, rounds, at_once);
        fflush(stdout);
    }
    if (made_root)
        remove_tree(dir, 1);
    return status;
}
