// list_bench: times `brindel --list -r -a SRC DST` with its output going to
// a file, from the start of the process to its end, against the headless
// scan and sort of the same trees in this process (what f7_bench measures
// as the headless F7 time); with --peers also a mirroring tool's dry run
// (rsync) and a recursive diff on the same trees. Runs alternate, best of
// each; the load average is noted before and after.
//
// Usage: list_bench [--files N] [--runs N] [--peers] [--peer-runs N]
//                   [--peer-limit S] [--keep] [DIR]
//   DIR           where the trees are built (default: a new directory under /tmp)
//   --files N     files in the Src tree (default 500000)
//   --runs N      timed runs of the list and the headless scan (default 7)
//   --peers       also rsync --dry-run and diff -rq (each run untimed once)
//   --peer-runs N timed runs of each peer (default 3)
//   --peer-limit S  a peer run that takes longer than S seconds is stopped
//                 and reported as taking more (default 120)
//   --keep        leave the trees in DIR for a later run
// Exit status: 0 when it ran (goal met or not), 1 when the list's counts
// disagree with the tree's, 2 on a set-up error.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
#include "bench/run_info.h"
#include "bench/headless.h"

extern char **environ;

namespace {

struct run_result {
    double seconds = -1;  // -1: could not run; > limit: stopped
    int status = -1;      // exit status, or 128 + signal
    bool stopped = false;
};

// Runs argv with standard output into `out` (and standard error into
// `err`), waits for it, and times it from the spawn to its end. A run past
// `limit` seconds is killed.
run_result timed_run(const std::vector<std::string> &argv, const std::string &out,
                     const std::string &err, double limit)
{
    run_result r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    // The child starts with no signal blocked.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid;
    double start = now_seconds();
    int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        fprintf(stderr, "list_bench: cannot start %s: %s\n", args[0], strerror(rc));
        return r;
    }
    // SIGCHLD is blocked (main): waiting for it wakes at the child's end,
    // or at the limit.
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    int st = 0;
    for (;;) {
        pid_t w = waitpid(pid, &st, WNOHANG);
        if (w == pid)
            break;
        if (w < 0 && errno != EINTR) {
            perror("list_bench: waitpid");
            return r;
        }
        double left = limit - (now_seconds() - start);
        if (left <= 0 && !r.stopped) {
            kill(pid, SIGKILL);
            r.stopped = true;
        }
        left = std::max(left, 0.001);
        struct timespec ts;
        ts.tv_sec = static_cast<time_t>(left);
        ts.tv_nsec = static_cast<long>((left - static_cast<double>(ts.tv_sec)) * 1e9);
        sigtimedwait(&chld, nullptr, &ts);
    }
    r.seconds = now_seconds() - start;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

// Counts the lines of a listing by their difference code.
bool count_codes(const std::string &file, walk_counts &c)
{
    clear_counts(c);
    FILE *f = fopen(file.c_str(), "r");
    if (!f)
        return false;
    char *line = nullptr;
    size_t cap = 0;
    ssize_t n;
    while ((n = getline(&line, &cap, f)) > 0) {
        if (n >= 2 && line[0] >= '1' && line[0] <= '6' && line[1] == '\t')
            ++c.codes[line[0] - '0'];
        else
            c.codes[0] = -1;  // not a line of the listing
    }
    free(line);
    fclose(f);
    return true;
}

struct peer {
    const char *name;
    std::vector<std::string> argv;
    double best = 1e30;
    bool stopped = false;
    long lines = 0;
    int status = 0;
};

}  // namespace

int main(int argc, char **argv)
{
    tune_allocator();  // as the program does
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    sigprocmask(SIG_BLOCK, &chld, nullptr);  // for timed_run
    long files = 500000;
    int runs = 7, peer_runs = 3;
    double peer_limit = 120;
    bool keep = false, peers = false;
    std::string dir;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--files" && i + 1 < argc)
            files = atol(argv[++i]);
        else if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, atoi(argv[++i]));
        else if (a == "--peer-runs" && i + 1 < argc)
            peer_runs = std::max(1, atoi(argv[++i]));
        else if (a == "--peer-limit" && i + 1 < argc)
            peer_limit = std::max(1.0, atof(argv[++i]));
        else if (a == "--peers")
            peers = true;
        else if (a == "--keep")
            keep = true;
        else if (!a.empty() && a[0] != '-')
            dir = a;
        else {
            fprintf(stderr, "usage: list_bench [--files N] [--runs N] [--peers] [--peer-runs N] "
                            "[--peer-limit S] [--keep] [DIR]\n");
            return 2;
        }
    }
    bool made_root = false;
    if (!bench_work_dir("list_bench", dir, true, made_root))
        return 2;
    int jobs = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
    bench_tree t;
    if (!make_tree(dir, files, 1, jobs, t))
        return 2;
    const std::string out = dir + "/list.out", err = dir + "/list.err";
    const std::vector<std::string> list_argv = {BRINDEL_BINARY, "--list", "-r", "-a", t.src, t.dst};

    // Once each untimed: the caches warm, the output checked against what
    // the tree must give.
    long entries = 0;
    headless_scan(t, entries);
    run_result first = timed_run(list_argv, out, err, 600);
    walk_counts got;
    if (first.seconds < 0 || !count_codes(out, got))
        return 2;
    if (first.status != 1 || !same_codes(got, t.expect_dst) || got.codes[0] != 0) {
        fprintf(stderr, "list_bench: the list (status %d) has %s, the tree must give %s\n",
                first.status, codes_text(got).c_str(), codes_text(t.expect_dst).c_str());
        return 1;
    }

    printf("brindel --list -r -a against the headless scan and sort, %ld files, %ld entries, "
           "best of %d\n", t.files, entries, runs);
    printf("  from %s, load %.2f\n", clock_text().c_str(), load_now());
    double best_headless = 1e30, best_list = 1e30;
    for (int r = 0; r < runs; ++r) {
        best_headless = std::min(best_headless, headless_scan(t, entries));
        run_result l = timed_run(list_argv, out, err, 600);
        if (l.seconds < 0 || l.status != 1) {
            fprintf(stderr, "list_bench: brindel --list ended with %d\n", l.status);
            return 1;
        }
        best_list = std::min(best_list, l.seconds);
    }
    double ratio = best_list / best_headless;
    printf("  to %s, load %.2f\n", clock_text().c_str(), load_now());
    printf("  headless scan + sort  %8.1f ms\n", best_headless * 1e3);
    printf("  brindel --list        %8.1f ms  (%ld lines into a file)\n", best_list * 1e3,
           count_lines(out));
    printf("  ratio                 %8.3f   goal <= 1.05: %s\n", ratio, ratio <= 1.05 ? "pass" : "FAIL");

    if (peers) {
        std::vector<peer> ps = {
            {"rsync -a --dry-run --out-format=%n SRC/ DST/",
             {"rsync", "-a", "--dry-run", "--out-format=%n", t.src + "/", t.dst + "/"}},
            {"diff -rq SRC DST", {"diff", "-rq", t.src, t.dst}},
        };
        printf("\nPeers on the same trees (each once untimed, then best of %d alternating with "
               "brindel --list; stopped after %.0f s)\n", peer_runs, peer_limit);
        printf("  from %s, load %.2f\n", clock_text().c_str(), load_now());
        const std::string peer_out = dir + "/peer.out", peer_err = dir + "/peer.err";
        for (peer &p : ps) {
            run_result warm = timed_run(p.argv, peer_out, peer_err, peer_limit);
            if (warm.seconds < 0)
                return 2;
            double best_here = timed_run(list_argv, out, err, 600).seconds;
            if (warm.stopped) {
                // One run stopped at the limit says all there is to say.
                p.stopped = true;
                p.best = warm.seconds;
                p.status = warm.status;
            }
            for (int r = 0; r < peer_runs && !p.stopped; ++r) {
                run_result pr = timed_run(p.argv, peer_out, peer_err, peer_limit);
                if (pr.seconds < 0)
                    return 2;
                p.stopped = pr.stopped;
                p.status = pr.status;
                p.best = std::min(p.best, pr.seconds);
                best_here = std::min(best_here, timed_run(list_argv, out, err, 600).seconds);
            }
            p.lines = count_lines(peer_out);
            printf("  %-46s %s%10.1f ms  %7ld lines  status %3d  %s%.1f x brindel --list "
                   "(%.1f ms beside it)\n",
                   p.name, p.stopped ? ">" : " ", p.best * 1e3, p.lines, p.status,
                   p.stopped ? ">" : "", p.best / best_here, best_here * 1e3);
        }
        printf("  to %s, load %.2f\n", clock_text().c_str(), load_now());
    }

    if (!keep && made_root)
        remove_tree(dir, jobs);
    return 0;
}
