// sshfs_bench: the scan with Dst on a real network file system. An sshd of
// the bench's own on loopback, a proxy in front of it that delays every
// chunk, and a fresh sshfs mount (sshfs's default options) for every timed
// run; beside the engine, bare walks over the same mount, a mirroring
// tool's dry run over it and the same tool's own remote protocol through
// the same proxy.
//
// Usage: sshfs_bench [--files N] [--dirs N] [--diffs N] [--runs N]
//                    [--delays US,US] [--items LIST] [--probe-threads N]
//                    [--sshfs-opts OPTS] [--limit S] [--keep] [DIR]
//   DIR            where the trees, keys and mount go (default: a new
//                  directory under /tmp, removed at the end)
//   --files N      files in Src (default 10000), over --dirs N directories
//                  (default 200), --diffs N of them differing (default 200)
//   --runs N       rounds of every item at every delay (default 3)
//   --delays LIST  the proxy's delay each way in microseconds, one column
//                  each (default 0,1300: no delay and 2.6 ms a round trip);
//                  `direct` for a column without the proxy on the way
//   --items LIST   what is timed (default all): echo, rtt, f7, one, walk,
//                  walk-read, probe, probe-read, rsync, remote
//   --probe-threads N  threads of the parallel probes (default 64)
//   --sshfs-opts OPTS  -o options added to every mount (default: none)
//   --limit S      a mirroring tool's run longer than S seconds is stopped
//                  (default 300)
//   --keep         leave the trees in DIR for a later run
// Exit status: 0 when it ran or was skipped (its reason on the first line
// after the title), 1 when a count disagrees, 2 on a set-up error.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/allocator.h"
#include "bench/bench.h"
#include "bench/files.h"
#include "bench/run_info.h"
#include "bench/ssh_rig.h"
#include "engine/engine.h"
#include "engine/compare/fs_kind.h"

namespace {

// ---------------------------------------------------------------------------
// The tree: `files` files spread evenly over `dirs` directories (breadth
// first, ten subdirectories a directory), Dst a copy in which `diffs` files
// differ: a quarter missing, a quarter older, a quarter newer, a quarter
// one byte shorter with the same time. Every time is a whole second and
// the directories' times are the same on both sides, so that a mirroring
// tool's dry run lists exactly the differing files.

const int64_t base_time = 1600000000;

struct net_tree {
    std::string dir, src, dst;
    long files = 0, dirs = 0, diffs = 0;
    walk_counts expect;
    bool reused = false;
};

std::vector<std::string> plan_dirs(long dirs)
{
    std::vector<std::string> rel = {""};
    for (size_t next = 0; static_cast<long>(rel.size()) < dirs; ++next)
        for (int k = 0; k < 10 && static_cast<long>(rel.size()) < dirs; ++k) {
            char name[16];
            snprintf(name, sizeof name, "dir-%02d", k);
            rel.push_back(rel[next].empty() ? name : rel[next] + "/" + name);
        }
    return rel;
}

void file_name(long g, char *buf, size_t size)
{
    static const char *const words[] = {"report", "IMG", "notes", "track", "invoice", "data"};
    static const char *const exts[] = {"txt", "jpg", "pdf", "mp3", "json", "csv"};
    snprintf(buf, size, "%s_%06ld.%s", words[g % 6], g, exts[(g / 6) % 6]);
}

// 0: the same in Dst; 1 to 4: missing, older, newer, shorter.
int fate_of(long g, long step)
{
    if (g % step != step / 2)
        return 0;
    return 1 + static_cast<int>((g / step) % 4);
}

bool set_dir_times(const std::string &path)
{
    struct timespec ts[2] = {{base_time, 0}, {base_time, 0}};
    return utimensat(AT_FDCWD, path.c_str(), ts, 0) == 0;
}

int make_net_tree(const std::string &root, long files, long dirs, long diffs, net_tree &t)
{
    t.files = files;
    t.dirs = dirs;
    t.diffs = diffs;
    t.dir = root + "/net-" + std::to_string(files) + "-" + std::to_string(dirs) + "-" +
            std::to_string(diffs);
    t.src = t.dir + "/src";
    t.dst = t.dir + "/dst";
    clear_counts(t.expect);
    const long step = std::max(1L, files / std::max(1L, diffs));
    for (long g = 0; g < files; ++g) {
        int f = fate_of(g, step);
        if (f > 0)
            ++t.expect.codes[f];
    }
    const std::string marker = t.dir + "/.sshfs_bench_tree";
    char want[96];
    snprintf(want, sizeof want, "net tree 1: %ld files, %ld dirs, %ld diffs\n", files, dirs,
             diffs);
    if (read_small_file(marker) == want) {
        t.reused = true;
        return 1;
    }
    if (access(t.dir.c_str(), F_OK) == 0 && !remove_tree(t.dir, 4))
        return 0;
    if (!make_bench_dir(t.dir) || !make_bench_dir(t.src) || !make_bench_dir(t.dst))
        return 0;
    const std::vector<std::string> rel = plan_dirs(dirs);
    for (size_t i = 1; i < rel.size(); ++i)
        if (!make_bench_dir(t.src + "/" + rel[i]) || !make_bench_dir(t.dst + "/" + rel[i]))
            return 0;
    long g = 0;
    const long n = static_cast<long>(rel.size());
    for (long i = 0; i < n; ++i) {
        const std::string s = t.src + (rel[i].empty() ? "" : "/" + rel[i]);
        const std::string d = t.dst + (rel[i].empty() ? "" : "/" + rel[i]);
        int sfd = open(s.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int dfd = open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        bool ok = sfd >= 0 && dfd >= 0;
        const long here = files / n + (i < files % n ? 1 : 0);
        for (long k = 0; ok && k < here; ++k, ++g) {
            char name[64];
            file_name(g, name, sizeof name);
            const int64_t size = 1000 + g % 4000, sec = base_time + g;
            ok = make_timed_file(sfd, name, size, sec);
            switch (fate_of(g, step)) {
            case 0: ok = ok && make_timed_file(dfd, name, size, sec); break;
            case 1: break;
            case 2: ok = ok && make_timed_file(dfd, name, size, sec - 3600); break;
            case 3: ok = ok && make_timed_file(dfd, name, size, sec + 3600); break;
            default: ok = ok && make_timed_file(dfd, name, size - 1, sec); break;
            }
        }
        if (sfd >= 0)
            close(sfd);
        if (dfd >= 0)
            close(dfd);
        if (!ok) {
            fprintf(stderr, "sshfs_bench: cannot build the tree in %s: %s\n", s.c_str(),
                    strerror(errno));
            return 0;
        }
    }
    for (const std::string &r : rel)
        if (!set_dir_times(t.src + (r.empty() ? "" : "/" + r)) ||
            !set_dir_times(t.dst + (r.empty() ? "" : "/" + r)))
            return 0;
    return write_small_file(marker, want);
}

// ---------------------------------------------------------------------------
// The bare walks, written apart from the engine: one pair of directories at
// a time on each thread, Src read, each Src item and its Dst counterpart
// looked up by name (lstat, relative to a descriptor of each directory), a
// common directory queued. With `read_dst` the Dst directory is read once
// (every name, through getdents64) before its names are looked up, which
// the scan does not do today.

struct walk_queue {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::string> jobs;
    int busy = 0;
    walk_counts total;
};

std::vector<std::string> read_names(int fd)
{
    std::vector<std::string> names;
    alignas(8) char buf[32768];
    for (;;) {
        long n = syscall(SYS_getdents64, fd, buf, sizeof buf);
        if (n <= 0)
            break;
        for (long off = 0; off < n;) {
            // struct linux_dirent64: ino (8), off (8), reclen (2), type (1), name
            unsigned short reclen;
            memcpy(&reclen, buf + off + 16, sizeof reclen);
            names.emplace_back(buf + off + 19);
            off += reclen;
        }
    }
    return names;
}

void walk_one_pair(const std::string &src, const std::string &dst, const std::string &rel,
                   bool read_dst, walk_counts &c, std::vector<std::string> &found)
{
    const std::string s = rel.empty() ? src : src + "/" + rel;
    const std::string d = rel.empty() ? dst : dst + "/" + rel;
    int sfd = open(s.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (sfd < 0) {
        ++c.dirs_failed;
        return;
    }
    ++c.dirs_scanned;
    std::vector<std::string> names = read_names(sfd);
    int dfd = open(d.c_str(), (read_dst ? O_RDONLY : O_PATH) | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0 && read_dst)
        read_names(dfd);
    for (const std::string &name : names) {
        if (probe_skips(name.c_str(), true))
            continue;
        ++c.src_names;
        struct stat ss, ds;
        if (fstatat(sfd, name.c_str(), &ss, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const bool there = dfd >= 0 && fstatat(dfd, name.c_str(), &ds, AT_SYMLINK_NOFOLLOW) == 0;
        if (probe_classify(ss, there ? &ds : nullptr, c))
            found.push_back(rel.empty() ? name : rel + "/" + name);
    }
    if (dfd >= 0)
        close(dfd);
    close(sfd);
}

void walk_worker(const std::string &src, const std::string &dst, bool read_dst, walk_queue &q)
{
    walk_counts mine;
    clear_counts(mine);
    std::vector<std::string> found;
    std::unique_lock<std::mutex> lock(q.m);
    for (;;) {
        q.cv.wait(lock, [&q] { return !q.jobs.empty() || q.busy == 0; });
        if (q.jobs.empty())
            break;
        std::string rel = std::move(q.jobs.front());
        q.jobs.pop_front();
        ++q.busy;
        lock.unlock();
        found.clear();
        walk_one_pair(src, dst, rel, read_dst, mine, found);
        lock.lock();
        for (std::string &f : found)
            q.jobs.push_back(std::move(f));
        --q.busy;
        q.cv.notify_all();
    }
    for (int i = 0; i < 7; ++i)
        q.total.codes[i] += mine.codes[i];
    q.total.src_names += mine.src_names;
    q.total.dirs_scanned += mine.dirs_scanned;
    q.total.dirs_failed += mine.dirs_failed;
}

void bare_walk(const std::string &src, const std::string &dst, int threads, bool read_dst,
               walk_counts &out)
{
    walk_queue q;
    clear_counts(q.total);
    q.jobs.push_back("");
    if (threads <= 1) {
        walk_worker(src, dst, read_dst, q);
    } else {
        std::vector<std::thread> team;
        for (int i = 0; i < threads; ++i)
            team.emplace_back([&] { walk_worker(src, dst, read_dst, q); });
        for (std::thread &t : team)
            t.join();
    }
    out = q.total;
}

// ---------------------------------------------------------------------------
// What is timed.

enum item_id { ECHO, RTT, F7, ONE, WALK, WALK_READ, PROBE, PROBE_READ, RSYNC, REMOTE, ITEM_COUNT };

struct item_info {
    const char *key;
    const char *label;
};

const item_info items[ITEM_COUNT] = {
    {"echo", "a round trip through a proxy of the same kind (64 bytes echoed, one at a time)"},
    {"rtt", "one lookup through the mount (a name that is not there, one at a time)"},
    {"f7", "F7 headless: scan_tree + sort, workers as the program chooses"},
    {"one", "one worker: scan_tree + sort, threads = 1"},
    {"walk", "bare walk, one request at a time: lookups only"},
    {"walk-read", "bare walk, one request at a time: each Dst directory read first"},
    {"probe", "probe, %d threads: lookups only"},
    {"probe-read", "probe, %d threads: each Dst directory read first"},
    {"rsync", "rsync -a -n over the mount"},
    {"remote", "rsync -a -n -e ssh: its own protocol, a far-side process walks Dst"},
};

struct sample {
    double seconds = 0;
    double load = 0;
    bool ok = true;
};

struct settings {
    long files = 10000, dirs = 200, diffs = 200;
    int runs = 3;
    std::vector<long> delays = {0, 1300};
    bool want[ITEM_COUNT];
    int probe_threads = 64;
    std::string sshfs_opts;
    double limit = 300;
    bool keep = false;
    std::string dir;
};

// 12345.6 ms as "12,346"; below 100 ms with one decimal, below 10 with two.
std::string ms_text(double seconds)
{
    double ms = seconds * 1e3;
    char buf[48];
    if (ms < 100) {
        snprintf(buf, sizeof buf, ms < 10 ? "%.2f" : "%.1f", ms);
        return buf;
    }
    snprintf(buf, sizeof buf, "%.0f", ms);
    std::string digits = buf, out;
    int n = static_cast<int>(digits.size());
    for (int i = 0; i < n; ++i) {
        out += digits[static_cast<size_t>(i)];
        if ((n - 1 - i) % 3 == 0 && i != n - 1)
            out += ',';
    }
    return out;
}

std::string label_of(int item, const settings &s)
{
    char buf[160];
    snprintf(buf, sizeof buf, items[item].label, s.probe_threads);
    return buf;
}

bool split_list(const std::string &text, std::vector<std::string> &out)
{
    out.clear();
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos)
            end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return !out.empty();
}

int parse(int argc, char **argv, settings &s)
{
    std::fill(s.want, s.want + ITEM_COUNT, true);
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool more = i + 1 < argc;
        if (a == "--files" && more)
            s.files = std::max(1L, atol(argv[++i]));
        else if (a == "--dirs" && more)
            s.dirs = std::max(1L, atol(argv[++i]));
        else if (a == "--diffs" && more)
            s.diffs = std::max(1L, atol(argv[++i]));
        else if (a == "--runs" && more)
            s.runs = std::max(1, atoi(argv[++i]));
        else if (a == "--probe-threads" && more)
            s.probe_threads = std::max(1, atoi(argv[++i]));
        else if (a == "--limit" && more)
            s.limit = std::max(1.0, atof(argv[++i]));
        else if (a == "--sshfs-opts" && more)
            s.sshfs_opts = argv[++i];
        else if (a == "--delays" && more) {
            std::vector<std::string> v;
            split_list(argv[++i], v);
            s.delays.clear();
            for (const std::string &d : v)
                s.delays.push_back(d == "direct" ? -1 : std::max(0L, atol(d.c_str())));
        } else if (a == "--items" && more) {
            std::vector<std::string> v;
            split_list(argv[++i], v);
            std::fill(s.want, s.want + ITEM_COUNT, false);
            for (const std::string &k : v) {
                int found = -1;
                for (int j = 0; j < ITEM_COUNT; ++j)
                    if (k == items[j].key)
                        found = j;
                if (found < 0) {
                    fprintf(stderr, "sshfs_bench: no item %s\n", k.c_str());
                    return 0;
                }
                s.want[found] = true;
            }
        } else if (a == "--keep")
            s.keep = true;
        else if (!a.empty() && a[0] != '-')
            s.dir = a;
        else
            return 0;
    }
    return s.delays.empty() ? 0 : 1;
}

void count_entries(const entry_list &list, walk_counts &c)
{
    clear_counts(c);
    for (const list_entry &e : list.entries)
        if (e.diff_code > 0 && e.diff_code < 7)
            ++c.codes[e.diff_code];
}

double engine_run(const std::string &src, const std::string &dst, int threads, walk_counts &c)
{
    entry_list list;
    scan_options opt;
    opt.src_dir = src;
    opt.dst_dir = dst;
    opt.subdirs = true;
    opt.include_hidden = true;
    opt.threads = threads;
    scan_reporter rep;
    double start = now_seconds();
    scan_tree(list, opt, rep);
    sort_entries(list.entries, false);
    double took = now_seconds() - start;
    count_entries(list, c);
    return took;
}

int processors_here()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    return 1;
}

// The mean round trip of 64 bytes through a second proxy of the rig's kind
// at the same delay, to an echo on loopback: what the delay costs on this
// machine at this moment, wake-ups included. 0 when it cannot be had.
double proxy_echo_seconds(long delay_us, int rounds)
{
    int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (ls < 0 || bind(ls, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(ls, 1) != 0 ||
        getsockname(ls, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        if (ls >= 0)
            close(ls);
        return 0;
    }
    std::thread echo([ls] {
        int c = accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            return;
        char b[256];
        ssize_t n;
        while ((n = read(c, b, sizeof b)) > 0)
            if (write(c, b, static_cast<size_t>(n)) != n)
                break;
        close(c);
    });
    double took = 0;
    {
        delay_proxy p;
        std::string why;
        int c = -1;
        if (p.start(ntohs(a.sin_port), why)) {
            p.set_delay_us(delay_us);
            c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            struct sockaddr_in b = a;
            b.sin_port = htons(static_cast<uint16_t>(p.port()));
            int one = 1;
            if (c >= 0 && connect(c, reinterpret_cast<sockaddr *>(&b), sizeof b) == 0 &&
                setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0) {
                char msg[64] = {0};
                double start = now_seconds();
                bool ok = true;
                for (int i = 0; ok && i < rounds; ++i) {
                    ok = write(c, msg, sizeof msg) == static_cast<ssize_t>(sizeof msg);
                    for (size_t got = 0; ok && got < sizeof msg;) {
                        ssize_t n = read(c, msg + got, sizeof msg - got);
                        ok = n > 0;
                        got += ok ? static_cast<size_t>(n) : 0;
                    }
                }
                took = ok ? (now_seconds() - start) / rounds : 0;
            }
        }
        if (c >= 0)
            close(c);
        else
            shutdown(ls, SHUT_RDWR);  // the echo's accept ends
    }
    echo.join();
    close(ls);
    return took;
}

// The places and programs of one bench run.
struct rig_paths {
    std::string mnt, out, err, rsync;
};

// Times one item once at the proxy's present delay, on a fresh mount where
// it needs one. `note` gets what the figure's line adds.
bool time_item(int item, const settings &s, const net_tree &t, ssh_rig &rig,
               const std::string &host, const rig_paths &p, sample &out, std::string &note,
               std::string &why)
{
    out.load = load_now();
    if (item == ECHO) {
        const int rounds = 300;
        out.seconds = proxy_echo_seconds(rig.proxy().delay_us(), rounds);
        out.ok = out.seconds > 0;
        note = "mean of " + std::to_string(rounds);
        if (host == ssh_rig::direct_host())
            note += " (the column's runs use no proxy)";
        return true;
    }
    // An rsync run: its time, and whether it listed exactly the differences.
    auto took_rsync = [&](const command_result &r) {
        out.seconds = r.seconds;
        long lines = count_lines(p.out);
        out.ok = r.status == 0 && lines == t.diffs;
        note = std::to_string(lines) + " lines, status " + std::to_string(r.status) +
               (r.stopped ? ", stopped at the limit" : "");
        if (r.status != 0)
            note += ": " + last_line(p.err);
    };
    if (item == REMOTE) {
        const std::string e = "ssh -F '" + rig.ssh_config() + "'";
        command_result r = run_command({p.rsync, "-a", "-n", "--out-format=%n", "-e", e,
                                        t.src + "/", host + ":" + t.dst + "/"},
                                       p.out, p.err, s.limit);
        took_rsync(r);
        return true;
    }
    sshfs_mount m;
    if (!m.mount(rig, host, t.dst, p.mnt, s.sshfs_opts, why))
        return false;
    walk_counts c;
    clear_counts(c);
    if (item == RTT) {
        const int n = 200;
        double start = now_seconds();
        struct stat st;
        for (int i = 0; i < n; ++i) {
            std::string name = p.mnt + "/no-such-name-" + std::to_string(i);
            if (lstat(name.c_str(), &st) == 0)
                out.ok = false;
        }
        out.seconds = (now_seconds() - start) / n;
        note = "mean of " + std::to_string(n);
    } else if (item == F7 || item == ONE) {
        out.seconds = engine_run(t.src, p.mnt, item == F7 ? 0 : 1, c);
        out.ok = same_codes(c, t.expect);
        note = codes_text(c) + ", sshfs threads after it: " + std::to_string(m.sshfs_threads());
    } else if (item == WALK || item == WALK_READ || item == PROBE || item == PROBE_READ) {
        const int threads = item == WALK || item == WALK_READ ? 1 : s.probe_threads;
        const bool read = item == WALK_READ || item == PROBE_READ;
        double start = now_seconds();
        bare_walk(t.src, p.mnt, threads, read, c);
        out.seconds = now_seconds() - start;
        out.ok = same_codes(c, t.expect) && c.dirs_scanned == t.dirs;
        note = codes_text(c) + ", " + std::to_string(c.dirs_scanned) + " directories";
    } else if (item == RSYNC) {
        command_result r = run_command(
            {p.rsync, "-a", "-n", "--out-format=%n", t.src + "/", p.mnt + "/"}, p.out, p.err,
            s.limit);
        took_rsync(r);
    }
    return true;
}

std::string delay_title(long us)
{
    if (us < 0)
        return "no proxy";
    if (us == 0)
        return "no delay";
    char buf[64];
    snprintf(buf, sizeof buf, "+%.1f ms a round trip", 2 * static_cast<double>(us) / 1000);
    return buf;
}

// "best (min–max), load a–b" of one cell.
std::string cell_text(const std::vector<sample> &v)
{
    if (v.empty())
        return "–";
    double lo = 1e30, hi = 0, llo = 1e30, lhi = -1;
    bool ok = true;
    for (const sample &x : v) {
        lo = std::min(lo, x.seconds);
        hi = std::max(hi, x.seconds);
        llo = std::min(llo, x.load);
        lhi = std::max(lhi, x.load);
        ok = ok && x.ok;
    }
    char buf[160];
    std::string range = v.size() > 1 ? ms_text(lo) + "–" + ms_text(hi) : ms_text(lo);
    snprintf(buf, sizeof buf, "%s ms (load %.1f–%.1f)%s", range.c_str(), llo, lhi,
             ok ? "" : " COUNTS DISAGREE");
    return buf;
}

double best_of(const std::vector<sample> &v)
{
    double b = 1e30;
    for (const sample &x : v)
        b = std::min(b, x.seconds);
    return v.empty() ? 0 : b;
}

}  // namespace

int main(int argc, char **argv)
{
    tune_allocator();  // as the program does
    settings s;
    if (!parse(argc, argv, s)) {
        fprintf(stderr, "usage: sshfs_bench [--files N] [--dirs N] [--diffs N] [--runs N] "
                        "[--delays US,US] [--items LIST] [--probe-threads N] "
                        "[--sshfs-opts OPTS] [--limit S] [--keep] [DIR]\n");
        return 2;
    }
    printf("Dst on sshfs over loopback: %ld files in %ld directories, %ld differences\n",
           s.files, s.dirs, s.diffs);
    fflush(stdout);
    // What it cannot run without, before anything is made.
    std::string missing;
    if (find_program("sshd").empty())
        missing = "sshd is not installed (Debian: openssh-server)";
    else if (find_program("sshfs").empty())
        missing = "sshfs is not installed (Debian: sshfs)";
    else if (access("/dev/fuse", R_OK | W_OK) != 0)
        missing = std::string("/dev/fuse: ") + strerror(errno);
    else if (geteuid() != 0 && find_program("fusermount3").empty())
        missing = "fusermount3 is not installed (Debian: fuse3), and mounting needs it here";
    if (!missing.empty()) {
        printf("  skipped: %s\n", missing.c_str());
        return 0;
    }
    const std::string rsync = find_program("rsync");
    if (rsync.empty() && (s.want[RSYNC] || s.want[REMOTE])) {
        printf("  the rsync rows are left out: rsync is not installed (Debian: rsync)\n");
        s.want[RSYNC] = s.want[REMOTE] = false;
    }

    install_rig_signal_handlers();
    bool made_root = false;
    if (!bench_work_dir("sshfs_bench", s.dir, true, made_root))
        return 2;
    char abs[PATH_MAX];
    if (!realpath(s.dir.c_str(), abs)) {
        fprintf(stderr, "sshfs_bench: %s: %s\n", s.dir.c_str(), strerror(errno));
        return 2;
    }
    s.dir = abs;
    // Removes a directory the bench made, on every way out of main (after
    // the mounts, which go first), but never through a mount still there.
    struct made_dir {
        std::string dir;
        bool remove;
        ~made_dir()
        {
            if (remove && !is_fuse_mount(dir + "/mnt"))
                remove_tree(dir, 4);
        }
    } cleanup{s.dir, made_root && !s.keep};
    int status = 0;
    {
        net_tree t;
        if (!make_net_tree(s.dir, s.files, s.dirs, s.diffs, t))
            return 2;
        const std::string rig_dir = s.dir + "/rig";
        if (mkdir(rig_dir.c_str(), 0700) != 0 && errno != EEXIST) {
            fprintf(stderr, "sshfs_bench: mkdir %s: %s\n", rig_dir.c_str(), strerror(errno));
            return 2;
        }
        rig_paths p;
        p.mnt = s.dir + "/mnt";
        p.out = rig_dir + "/out.txt";
        p.err = rig_dir + "/err.txt";
        p.rsync = rsync;
        ssh_rig rig;
        std::string why;
        if (!rig.start(rig_dir, why)) {
            printf("  skipped: %s\n", why.c_str());
            return 0;
        }
        {
            // One mount first: where mounting is refused the bench is skipped.
            sshfs_mount m;
            if (!m.mount(rig, ssh_rig::host(), t.dst, p.mnt, s.sshfs_opts, why)) {
                printf("  skipped: %s\n", why.c_str());
                return 0;
            }
            printf("  sshd on 127.0.0.1:%d (sftp server: %s), the proxy on :%d; sshfs "
                   "options: %s\n",
                   rig.sshd_port(), rig.sftp_server().c_str(), rig.proxy().port(),
                   s.sshfs_opts.empty() ? "its defaults" : s.sshfs_opts.c_str());
            printf("  the engine's rule: Dst is %s, %d workers with threads = 0 (%d "
                   "processors)\n",
                   fs_kind_of_path(p.mnt) == fs_kind::remote ? "remote" : "local",
                   worker_bound_for_paths(t.src, p.mnt, processors_here()), processors_here());
        }
        // Src local and the far side's Dst in the page cache before any timing.
        walk_counts warm;
        bare_walk(t.src, t.dst, 4, true, warm);
        if (!same_codes(warm, t.expect)) {
            fprintf(stderr, "sshfs_bench: the local trees give %s, they must give %s\n",
                    codes_text(warm).c_str(), codes_text(t.expect).c_str());
            return 1;
        }
        printf("  tree %s (%s), expected %s\n", t.dir.c_str(), t.reused ? "reused" : "built",
               codes_text(t.expect).c_str());
        printf("  from %s, load %.2f\n\n", clock_text().c_str(), load_now());
        fflush(stdout);

        std::map<std::pair<int, size_t>, std::vector<sample>> got;
        for (int r = 0; r < s.runs; ++r) {
            for (size_t di = 0; di < s.delays.size(); ++di) {
                rig.proxy().set_delay_us(std::max(0L, s.delays[di]));
                const std::string host = s.delays[di] < 0 ? ssh_rig::direct_host() : ssh_rig::host();
                for (int item = 0; item < ITEM_COUNT; ++item) {
                    if (!s.want[item])
                        continue;
                    sample x;
                    std::string note;
                    if (!time_item(item, s, t, rig, host, p, x, note, why)) {
                        fprintf(stderr, "sshfs_bench: %s\n", why.c_str());
                        return 2;
                    }
                    if (!x.ok)
                        status = 1;
                    got[{item, di}].push_back(x);
                    printf("  run %d, %-22s %-70s %10s ms  load %5.2f  %s%s\n", r + 1,
                           delay_title(s.delays[di]).c_str(), label_of(item, s).c_str(),
                           ms_text(x.seconds).c_str(),
                           x.load, note.c_str(), x.ok ? "" : "  COUNTS DISAGREE");
                    fflush(stdout);
                }
            }
        }
        printf("\n  to %s, load %.2f; best of %d, range and load over the runs\n\n",
               clock_text().c_str(), load_now(), s.runs);
        printf("| |");
        for (long d : s.delays)
            printf(" %s |", delay_title(d).c_str());
        printf("\n|---|");
        for (size_t di = 0; di < s.delays.size(); ++di)
            printf("---|");
        printf("\n");
        for (int item = 0; item < ITEM_COUNT; ++item) {
            if (!s.want[item])
                continue;
            printf("| %s |", label_of(item, s).c_str());
            for (size_t di = 0; di < s.delays.size(); ++di)
                printf(" %s |", cell_text(got[{item, di}]).c_str());
            printf("\n");
        }
        printf("\n");
        for (size_t di = 0; di < s.delays.size(); ++di) {
            const double f7 = best_of(got[{F7, di}]), one = best_of(got[{ONE, di}]);
            const double remote = best_of(got[{REMOTE, di}]);
            printf("  %s:", delay_title(s.delays[di]).c_str());
            if (f7 > 0 && remote > 0)
                printf("  F7 / rsync's far-side walk %.1f (target <= 4: %s);", f7 / remote,
                       f7 <= 4 * remote ? "met" : "not met");
            if (f7 > 0 && one > 0)
                printf("  one worker / F7 %.1f (target >= 8: %s);", one / f7,
                       one >= 8 * f7 ? "met" : "not met");
            const double probe = best_of(got[{PROBE, di}]), read = best_of(got[{PROBE_READ, di}]);
            if (probe > 0 && read > 0)
                printf("  probe read first / lookups only %.2f", read / probe);
            printf("\n");
        }
        printf("  proxy connections: %ld\n", rig.proxy().connections());
    }
    return status;
}
