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
//   --keep         leave the trees in DIR; a later run with the same DIR,
//                  sizes and seed reuses them
// (scan_bench --memory-child SRC DST THREADS is how the program measures
// one report's memory in a process of its own.)
// Exit status: 0 when the engine and the reference agree everywhere (goals
// missed or not), 1 when a count differs, 2 on a usage or set-up error.
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "engine/engine.h"

namespace {

// --- What the UI does with a notice: composes the status line text. -----

struct ui_line {
    std::string text;
    long checking = 0;
    long failed = 0;
    long max_levels = 0;
};

void compose(std::string &out, const char *format, ...) __attribute__((format(printf, 2, 3)));
void compose(std::string &out, const char *format, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n < 0)
        n = 0;
    if (static_cast<size_t>(n) < sizeof buf) {
        out.assign(buf, static_cast<size_t>(n));
        return;
    }
    out.resize(static_cast<size_t>(n) + 1);
    va_start(ap, format);
    vsnprintf(&out[0], out.size(), format, ap);
    va_end(ap);
    out.resize(static_cast<size_t>(n));
}

// The reporter the bench gives the scan: what the status line would show.
scan_reporter ui_reporter(ui_line &ui)
{
    scan_reporter rep;
    rep.checking = [&ui](const std::string &dir) {
        compose(ui.text, "Checking %s...", dir.c_str());
        ++ui.checking;
    };
    rep.opendir_failed = [&ui](const std::string &dir) {
        compose(ui.text, "opendir failed: %s", dir.c_str());
        ++ui.failed;
    };
    rep.max_levels = [&ui](const std::string &) {
        compose(ui.text, "Maximum Levels Reached!");
        ++ui.max_levels;
    };
    return rep;
}

// Threads the engine is asked for (0: one per processor it may use).
int engine_threads = 0;

scan_options options_for(const std::string &src, const std::string &dst)
{
    scan_options opt;
    opt.src_dir = src;
    opt.dst_dir = dst;
    opt.subdirs = true;
    opt.include_hidden = true;
    opt.threads = engine_threads;
    return opt;
}

// The directories read are the pairs of the pending table (all of them are
// compared with subdirectories on) but those that failed: "Checking" is
// shown at most 60 times a second, not once per directory.
void count_report(const entry_list &list, const ui_line &ui, walk_counts &c)
{
    clear_counts(c);
    for (const list_entry &e : list.entries)
        if (e.diff_code > 0 && e.diff_code < 7)
            ++c.codes[e.diff_code];
    long pairs = 0;
    for (const std::vector<pending_dir> &level : list.pending_dirs)
        pairs += static_cast<long>(level.size());
    c.dirs_scanned = pairs - ui.failed;
    c.dirs_failed = ui.failed;
    c.max_levels = ui.max_levels;
}

// One engine scan into `list` (cleared first). Returns its time in seconds.
double engine_scan(const std::string &src, const std::string &dst, entry_list &list,
                   walk_counts &c)
{
    clear_entries(list);
    ui_line ui;
    scan_reporter rep = ui_reporter(ui);
    scan_options opt = options_for(src, dst);
    double t0 = now_seconds();
    scan_tree(list, opt, rep);
    double t = now_seconds() - t0;
    count_report(list, ui, c);
    return t;
}

double engine_once(const std::string &src, const std::string &dst, walk_counts &c)
{
    entry_list list;
    return engine_scan(src, dst, list, c);
}

double reference_once(const std::string &src, const std::string &dst, walk_counts &c)
{
    double t0 = now_seconds();
    reference_walk(src, dst, true, c);
    return now_seconds() - t0;
}

// Everything the engine reports must match: codes, directories read,
// directories that failed, depth notices.
bool agree(const walk_counts &engine, const walk_counts &ref)
{
    return same_codes(engine, ref) && engine.dirs_scanned == ref.dirs_scanned &&
           engine.dirs_failed == ref.dirs_failed && engine.max_levels == ref.max_levels;
}

void print_disagreement(const char *what, const walk_counts &a, const char *a_name,
                        const walk_counts &b, const char *b_name)
{
    fprintf(stderr, "scan_bench: MISMATCH %s\n  %-9s %s  dirs %ld failed %ld deep %ld\n"
                    "  %-9s %s  dirs %ld failed %ld deep %ld\n",
            what, a_name, codes_text(a).c_str(), a.dirs_scanned, a.dirs_failed, a.max_levels,
            b_name, codes_text(b).c_str(), b.dirs_scanned, b.dirs_failed, b.max_levels);
}

// --- Machine description --------------------------------------------------

std::string first_field(const char *file, const char *key)
{
    FILE *f = fopen(file, "r");
    if (!f)
        return "?";
    char line[512];
    size_t klen = strlen(key);
    std::string v = "?";
    while (fgets(line, sizeof line, f)) {
        if (strncmp(line, key, klen) != 0)
            continue;
        const char *p = strchr(line, ':');
        if (!p)
            continue;
        ++p;
        while (*p == ' ' || *p == '\t')
            ++p;
        v = p;
        while (!v.empty() && (v.back() == '\n' || v.back() == ' '))
            v.pop_back();
        break;
    }
    fclose(f);
    return v;
}

// File system type and device of the mount that holds path.
std::string filesystem_of(const std::string &path)
{
    char real[4096];
    if (!realpath(path.c_str(), real))
        return "?";
    FILE *f = fopen("/proc/self/mounts", "r");
    if (!f)
        return "?";
    char dev[1024], mnt[1024], type[256];
    size_t best = 0;
    std::string found = "?";
    while (fscanf(f, "%1023s %1023s %255s %*[^\n]", dev, mnt, type) == 3) {
        size_t n = strlen(mnt);
        bool under = strncmp(real, mnt, n) == 0 && (real[n] == '/' || real[n] == '\0' || n == 1);
        if (under && n >= best) {
            best = n;
            found = std::string(type) + " (" + dev + " on " + mnt + ")";
        }
    }
    fclose(f);
    return found;
}

long status_kb(const char *key)
{
    std::string v = first_field("/proc/self/status", key);
    return strtol(v.c_str(), nullptr, 10);
}

// Sets the peak RSS back to the current RSS; false when the kernel does not
// allow it (then the peak is the process's since its start).
bool reset_peak_rss()
{
    int fd = open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = write(fd, "5", 1) == 1;
    close(fd);
    return ok;
}

size_t heap_in_use()
{
    struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
}

// Heap taken by a string's characters: nothing while they fit in the
// string itself, else the block with its allocator header.
size_t string_heap(const std::string &s)
{
    if (s.capacity() <= 15)
        return 0;
    return malloc_usable_size(const_cast<char *>(s.data())) + sizeof(size_t);
}

// --- Processors ----------------------------------------------------------------

// The processors this process may run on, as the scan counts them.
int allowed_processors(const cpu_set_t &set)
{
    return CPU_COUNT(&set);
}

// Restricts the calling thread, and the threads it starts from now on, to
// the first n processors of `all` (what taskset -c does for a whole run).
bool pin_to_first(const cpu_set_t &all, int n)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    int taken = 0;
    for (int c = 0; c < CPU_SETSIZE && taken < n; ++c) {
        if (CPU_ISSET(c, &all)) {
            CPU_SET(c, &set);
            ++taken;
        }
    }
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

// The worker threads the engine uses when asked for `threads` with `procs`
// processors allowed (1: the single-threaded scan).
int threads_used(int threads, int procs)
{
    if (threads != 0)
        return threads;
    return procs < 1 ? 1 : procs > 16 ? 16 : procs;
}

// The speed goal of a scan at this many processors: at least 3 times as
// fast as the reference walker with 4 or more, at most 5% slower with one.
const char *ratio_goal(int procs, double ratio)
{
    if (procs >= 4)
        return ratio <= 0.33 ? "pass (<= 0.33)" : "FAIL (<= 0.33)";
    if (procs == 1)
        return ratio <= 1.05 ? "pass (<= 1.05)" : "FAIL (<= 1.05)";
    return "-";
}

// --- Options -----------------------------------------------------------------

struct bench_options {
    std::string dir;
    std::vector<long> sizes;
    int runs = 5;
    int jobs = 1;
    uint64_t seed = 1;
    bool keep = false;
    std::vector<int> cpus = {1, 2, 4, 8, 0};  // 0: all
};

long parse_count(const char *s)
{
    char *end = nullptr;
    double v = strtod(s, &end);
    if (end == s || v <= 0)
        return -1;
    if (*end == 'k' || *end == 'K')
        v *= 1000, ++end;
    else if (*end == 'm' || *end == 'M')
        v *= 1000000, ++end;
    if (*end != '\0')
        return -1;
    return static_cast<long>(v + 0.5);
}

int parse_sizes(const char *list, std::vector<long> &out)
{
    out.clear();
    std::string s = list;
    size_t start = 0;
    while (start <= s.size()) {
        size_t comma = s.find(',', start);
        std::string part = s.substr(start, comma == std::string::npos ? std::string::npos
                                                                      : comma - start);
        long n = parse_count(part.c_str());
        if (n <= 0)
            return 0;
        out.push_back(n);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return out.empty() ? 0 : 1;
}

// "1,2,4,all" into counts, 0 for all; "none" gives no counts.
int parse_cpus(const char *list, std::vector<int> &out)
{
    out.clear();
    std::string s = list;
    if (s == "none")
        return 1;
    size_t start = 0;
    for (;;) {
        size_t comma = s.find(',', start);
        std::string part = s.substr(start, comma == std::string::npos ? std::string::npos
                                                                      : comma - start);
        if (part == "all") {
            out.push_back(0);
        } else {
            int n = atoi(part.c_str());
            if (n < 1)
                return 0;
            out.push_back(n);
        }
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return 1;
}

void usage()
{
    fprintf(stderr, "usage: scan_bench [--sizes LIST] [--runs N] [--jobs N] [--seed N] "
                    "[--threads N] [--cpus LIST] [--keep] [DIR]\n");
}

int parse_options(int argc, char **argv, bench_options &o)
{
    long procs = sysconf(_SC_NPROCESSORS_ONLN);
    o.jobs = procs > 0 ? static_cast<int>(procs) : 1;
    o.sizes = {10000, 100000, 500000};
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool has_value = i + 1 < argc;
        if (a == "--keep") {
            o.keep = true;
        } else if (a == "--sizes" && has_value) {
            if (!parse_sizes(argv[++i], o.sizes))
                return 0;
        } else if (a == "--runs" && has_value) {
            o.runs = atoi(argv[++i]);
            if (o.runs < 1)
                return 0;
        } else if (a == "--jobs" && has_value) {
            o.jobs = atoi(argv[++i]);
            if (o.jobs < 1)
                return 0;
        } else if (a == "--seed" && has_value) {
            o.seed = strtoull(argv[++i], nullptr, 10);
        } else if (a == "--threads" && has_value) {
            engine_threads = atoi(argv[++i]);
            if (engine_threads < 0)
                return 0;
        } else if (a == "--cpus" && has_value) {
            if (!parse_cpus(argv[++i], o.cpus))
                return 0;
        } else if (!a.empty() && a[0] != '-' && o.dir.empty()) {
            o.dir = a;
        } else {
            return 0;
        }
    }
    return 1;
}

const char *pass_fail(bool ok)
{
    return ok ? "pass" : "FAIL";
}

// --- Sort ------------------------------------------------------------------

bool sorted_ok(const std::vector<list_entry> &v, bool by_code)
{
    for (size_t i = 1; i < v.size(); ++i) {
        const list_entry &a = v[i - 1], &b = v[i];
        int ga = (by_code ? a.diff_code * 2 : 0) + (S_ISDIR(a.src_stat.mode) ? 0 : 1);
        int gb = (by_code ? b.diff_code * 2 : 0) + (S_ISDIR(b.src_stat.mode) ? 0 : 1);
        if (ga > gb || (ga == gb && a.name.compare(b.name) >= 0))
            return false;
    }
    return true;
}

// A report of `count` entries with the paths of a real tree, mixed codes
// and both types, in the order a scan yields them (level by level).
void make_sort_input(long count, uint64_t seed, std::vector<list_entry> &out)
{
    std::vector<std::string> paths;
    std::vector<char> is_dir;
    tree_items(count + count / 10, seed, paths, is_dir);
    uint64_t s = seed * 0x2545f4914f6cdd1dULL + 1;
    auto next = [&s]() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    };
    std::vector<size_t> order(paths.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    for (size_t i = order.size(); i > 1; --i)
        std::swap(order[i - 1], order[next() % i]);
    if (order.size() > static_cast<size_t>(count))
        order.resize(static_cast<size_t>(count));
    auto depth = [&paths](size_t i) { return std::count(paths[i].begin(), paths[i].end(), '/'); };
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return depth(a) < depth(b); });

    out.clear();
    out.reserve(order.size());
    for (size_t i : order) {
        list_entry e{};
        e.name = paths[i];
        uint64_t u = next() % 100;
        if (is_dir[i]) {
            e.diff_code = u < 85 ? DIFF_DIR_NOT_IN_DST : DIFF_OLDER_IN_DST;
            e.src_stat.mode = S_IFDIR | 0755;
        } else {
            e.diff_code = u < 45   ? DIFF_FILE_NOT_IN_DST
                          : u < 60 ? DIFF_OLDER_IN_DST
                          : u < 75 ? DIFF_NEWER_IN_DST
                          : u < 87 ? DIFF_SMALLER_IN_DST
                                   : DIFF_LARGER_IN_DST;
            e.src_stat.mode = S_IFREG | 0644;
        }
        e.src_stat.size = static_cast<int64_t>(next() % 100000);
        e.src_stat.mtime = 1500000000 + static_cast<int64_t>(next() % 100000000);
        if (e.diff_code >= 2 && e.diff_code <= 5)
            e.dst_stat = e.src_stat;
        out.push_back(std::move(e));
    }
}

// Best time of `runs` sorts of a fresh copy of input.
double time_sort(const std::vector<list_entry> &input, bool by_code, int runs, bool &ok)
{
    double best = 1e30;
    ok = true;
    for (int r = 0; r < runs; ++r) {
        std::vector<list_entry> v = input;
        double t0 = now_seconds();
        sort_entries(v, by_code);
        double t = now_seconds() - t0;
        best = std::min(best, t);
        if (!sorted_ok(v, by_code))
            ok = false;
    }
    return best;
}


// --- Memory of one report -------------------------------------------------

struct mem_result {
    long entries = 0;
    double seconds = 0;
    double heap = 0;     // mallinfo2 in-use bytes after the scan minus before
    double names = 0;    // heap of the entries' names
    double pending = 0;  // heap of the pending directory table
    long rss0_kb = 0, hwm_scan_kb = 0, hwm_sort_kb = 0;
    bool peak_reset = false;
    walk_counts counts;
};

// Scans src against dst into a new report and measures it, then sorts it
// by name as the report does.
int memory_scan(const std::string &src, const std::string &dst, mem_result &m)
{
    malloc_trim(0);
    m.peak_reset = reset_peak_rss();
    m.rss0_kb = status_kb("VmRSS");
    size_t heap0 = heap_in_use();
    entry_list list;
    m.seconds = engine_scan(src, dst, list, m.counts);
    size_t heap1 = heap_in_use();
    m.hwm_scan_kb = status_kb("VmHWM");
    m.heap = heap1 > heap0 ? static_cast<double>(heap1 - heap0) : 0;
    m.entries = static_cast<long>(list.entries.size());
    size_t names = 0;
    for (const list_entry &e : list.entries)
        names += string_heap(e.name);
    size_t pending = list.pending_dirs.capacity() * sizeof(list.pending_dirs[0]);
    for (const std::vector<pending_dir> &level : list.pending_dirs) {
        pending += level.capacity() * sizeof(pending_dir);
        for (const pending_dir &p : level)
            pending += string_heap(p.path);
    }
    m.names = static_cast<double>(names);
    m.pending = static_cast<double>(pending);
    sort_entries(list.entries, false);
    m.hwm_sort_kb = status_kb("VmHWM");
    return 1;
}

// The child's side: one line of figures on standard output.
int memory_child_main(const char *src, const char *dst, const char *threads)
{
    engine_threads = atoi(threads);
    mem_result m;
    memory_scan(src, dst, m);
    printf("%ld %.9f %.0f %.0f %.0f %ld %ld %ld %d", m.entries, m.seconds, m.heap, m.names,
           m.pending, m.rss0_kb, m.hwm_scan_kb, m.hwm_sort_kb, m.peak_reset ? 1 : 0);
    for (int i = 1; i < 7; ++i)
        printf(" %ld", m.counts.codes[i]);
    printf("\n");
    return 0;
}

// Runs memory_scan in a new process of this program.
int memory_in_child(const char *self, const std::string &src, const std::string &dst,
                    int threads, mem_result &m)
{
    std::string threads_text = std::to_string(threads);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return 0;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    std::string exe = "/proc/self/exe";
    char *args[] = {const_cast<char *>(self), const_cast<char *>("--memory-child"),
                    const_cast<char *>(src.c_str()), const_cast<char *>(dst.c_str()),
                    const_cast<char *>(threads_text.c_str()), nullptr};
    pid_t pid;
    int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return 0;
    }
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return 0;
    int reset = 0;
    clear_counts(m.counts);
    int got = sscanf(out.c_str(), "%ld %lf %lf %lf %lf %ld %ld %ld %d %ld %ld %ld %ld %ld %ld",
                     &m.entries, &m.seconds, &m.heap, &m.names, &m.pending, &m.rss0_kb,
                     &m.hwm_scan_kb, &m.hwm_sort_kb, &reset, &m.counts.codes[1],
                     &m.counts.codes[2], &m.counts.codes[3], &m.counts.codes[4],
                     &m.counts.codes[5], &m.counts.codes[6]);
    m.peak_reset = reset != 0;
    return got == 15 ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && strcmp(argv[1], "--memory-child") == 0)
        return memory_child_main(argv[2], argv[3], argv[4]);

    bench_options o;
    if (!parse_options(argc, argv, o)) {
        usage();
        return 2;
    }
    std::sort(o.sizes.begin(), o.sizes.end());
    o.sizes.erase(std::unique(o.sizes.begin(), o.sizes.end()), o.sizes.end());

    bool made_root = false;
    if (o.dir.empty()) {
        char tmpl[] = "/tmp/scan_bench.XXXXXX";
        if (!mkdtemp(tmpl)) {
            perror("scan_bench: mkdtemp");
            return 2;
        }
        o.dir = tmpl;
        made_root = true;
    } else if (mkdir(o.dir.c_str(), 0755) != 0 && errno != EEXIST) {
        fprintf(stderr, "scan_bench: mkdir %s: %s\n", o.dir.c_str(), strerror(errno));
        return 2;
    }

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

    std::vector<bench_tree> trees(o.sizes.size());
    for (size_t i = 0; i < o.sizes.size(); ++i) {
        if (!make_tree(o.dir, o.sizes[i], o.seed, o.jobs, trees[i]))
            return 2;
        const bench_tree &t = trees[i];
        printf("tree %7ld files: %ld directories, %d levels deep, %s in %.1f s\n", t.files,
               t.dirs, t.depth, t.reused ? "reused" : "built", t.build_seconds);
        fflush(stdout);
    }
    printf("\n");

    bool mismatch = false;

    // --- Scan timing ---------------------------------------------------------
    struct scan_row {
        long files;
        const char *dst;
        long names, entries;
        double engine, ref;
        bool judged;
    };
    struct scan_case {
        const bench_tree *tree;
        const char *label;
        std::string dst;
        const walk_counts *expect;
        bool judged;
    };
    std::vector<scan_case> scans;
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
        double ratio = r.engine / r.ref;
        printf("%9ld %-8s %10ld %8ld %10.1f %10.1f %7.3f %8.3f  %s\n", r.files, r.dst, r.names,
               r.entries, r.engine * 1e3, r.ref * 1e3, ratio,
               r.engine * 1e6 / static_cast<double>(r.names),
               r.judged ? ratio_goal(procs, ratio) : "-");
    }
    fflush(stdout);

    // --- Scaling: the largest tree at 1, 2, 4, ... processors -------------------
    if (!o.cpus.empty()) {
        const bench_tree &t = trees.back();
        printf("\nScaling (%ld files, dst; engine and reference side by side, best of %d)\n",
               t.files, o.runs);
        printf("%6s %8s %10s %10s %7s  %s\n", "procs", "threads", "engine ms", "ref ms", "ratio",
               "goal");
        std::vector<int> done;
        for (int want : o.cpus) {
            int n = want == 0 || want > procs ? procs : want;
            if (std::find(done.begin(), done.end(), n) != done.end())
                continue;
            done.push_back(n);
            if (!pin_to_first(all_cpus, n)) {
                perror("scan_bench: sched_setaffinity");
                continue;
            }
            walk_counts e0, r0;
            engine_once(t.src, t.dst, e0);
            reference_once(t.src, t.dst, r0);
            double best_e = 1e30, best_r = 1e30;
            for (int r = 0; r < o.runs; ++r) {
                walk_counts e2, r2;
                best_e = std::min(best_e, engine_once(t.src, t.dst, e2));
                best_r = std::min(best_r, reference_once(t.src, t.dst, r2));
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
        sched_setaffinity(0, sizeof all_cpus, &all_cpus);
    }

    // --- Sort timing ---------------------------------------------------------
    const long sort_count = 100000;
    std::vector<list_entry> scan_order;
    make_sort_input(sort_count, o.seed, scan_order);
    std::vector<list_entry> by_name = scan_order, by_code = scan_order;
    sort_entries(by_name, false);
    sort_entries(by_code, true);
    struct sort_row {
        const char *what;
        const std::vector<list_entry> *input;
        bool by_code;
    };
    const sort_row sorts[] = {
        {"by name, from scan order", &scan_order, false},
        {"by code, from scan order", &scan_order, true},
        {"by code, from by-name order", &by_name, true},
        {"by name, from by-code order", &by_code, false},
    };
    long dirs_in = 0;
    for (const list_entry &e : scan_order)
        dirs_in += S_ISDIR(e.src_stat.mode) ? 1 : 0;
    printf("\nSort (sort_entries, %zu entries: %ld directories, paths of a real tree)\n",
           scan_order.size(), dirs_in);
    printf("%-30s %9s  %s\n", "order", "best ms", "goal: < 50 ms");
    for (const sort_row &s : sorts) {
        bool ok;
        double t = time_sort(*s.input, s.by_code, o.runs, ok);
        if (!ok) {
            fprintf(stderr, "scan_bench: MISMATCH sort %s gives a wrong order\n", s.what);
            mismatch = true;
        }
        printf("%-30s %9.1f  %s\n", s.what, t * 1e3, pass_fail(t < 0.050));
    }
    fflush(stdout);
    std::vector<list_entry>().swap(scan_order);
    std::vector<list_entry>().swap(by_name);
    std::vector<list_entry>().swap(by_code);

    // --- Memory ----------------------------------------------------------------
    // Each case runs in a new process, so that its peak does not depend on
    // what earlier scans left in the allocator; the last one repeats the
    // largest report here, after everything above, as a long-running
    // program would see it.
    const bench_tree &big = trees.back();
    struct mem_case {
        const char *what;
        std::string dst;
        const walk_counts *expect;
        bool fresh;
        int threads;
    };
    const mem_case cases[] = {
        {"dst: the copy, a few % differ", big.dst, &big.expect_dst, true, engine_threads},
        {"dst, 1 thread", big.dst, &big.expect_dst, true, 1},
        {"dst-empty: empty directory", big.dst_empty, nullptr, true, engine_threads},
        {"dst-dirs: directories only", big.dst_dirs, &big.expect_dirs, true, engine_threads},
        {"dst-dirs, 1 thread", big.dst_dirs, &big.expect_dirs, true, 1},
        {"dst-dirs, again in this process", big.dst_dirs, &big.expect_dirs, false,
         engine_threads},
    };
    printf("\nMemory (%ld-file tree; sizeof(list_entry) = %zu, sizeof(pending_dir) = %zu)\n",
           big.files, sizeof(list_entry), sizeof(pending_dir));
    printf("  heap: mallinfo2 in-use bytes after the scan minus before; name: heap of the names; "
           "entry: heap minus names minus the pending table\n");
    printf("  peak RSS: VmHWM after the scan and after sorting by name; each case in a new "
           "process but the last\n");
    printf("  goal: an entry costs its record and its name, sizeof(list_entry) bytes + the name, "
           "judged from 100,000 entries\n");
    printf("%-32s %7s %7s %8s %6s %6s %7s %8s %7s %7s %7s  %s\n", "Dst", "threads", "entries",
           "scan ms", "heap/e", "name/e", "entry/e", "pend. MB", "RSS0 MB", "scan MB", "sort MB",
           "goal");
    for (const mem_case &c : cases) {
        mem_result m;
        if (!(c.fresh ? memory_in_child(argv[0], big.src, c.dst, c.threads, m)
                      : memory_scan(big.src, c.dst, m))) {
            fprintf(stderr, "scan_bench: the memory measurement of %s failed\n", c.what);
            mismatch = true;
            continue;
        }
        if (c.expect && !same_codes(m.counts, *c.expect)) {
            print_disagreement(c.what, m.counts, "engine", *c.expect, "built");
            mismatch = true;
        }
        double n = static_cast<double>(m.entries);
        bool judged = m.heap > 0 && m.entries >= 1000;
        double per_entry = judged ? (m.heap - m.names - m.pending) / n : 0;
        char heap_e[32] = "n/a", entry_e[32] = "n/a";
        if (judged) {
            snprintf(heap_e, sizeof heap_e, "%.0f", m.heap / n);
            snprintf(entry_e, sizeof entry_e, "%.0f", per_entry);
        }
        bool goal_judged = judged && m.entries >= 100000;
        // Half a byte of the fixed costs of a report may fall on each entry.
        bool goal_met = per_entry < static_cast<double>(sizeof(list_entry)) + 0.5;
        printf("%-32s %7d %7ld %8.1f %6s %6.0f %7s %8.1f %7.1f %7.1f %7.1f  %s%s\n", c.what,
               threads_used(c.threads, procs), m.entries, m.seconds * 1e3, heap_e,
               n > 0 ? m.names / n : 0, entry_e, m.pending / 1048576.0, m.rss0_kb / 1024.0,
               m.hwm_scan_kb / 1024.0, m.hwm_sort_kb / 1024.0,
               goal_judged ? pass_fail(goal_met) : "-", m.peak_reset ? "" : " (peak not reset)");
        fflush(stdout);
    }
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    printf("  ru_maxrss of this process over the whole run: %.1f MB\n",
           static_cast<double>(ru.ru_maxrss) / 1024.0);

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
