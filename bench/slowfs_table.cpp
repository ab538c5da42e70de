// The slow file system table: Dst mounted through slowfs (every metadata
// request answered after a delay), scanned with 1, 16, 64, ... workers.
#include <sched.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/scan_run.h"
#include "bench/shapes.h"
#include "bench/tables.h"
#include "engine/compare/fs_kind.h"

namespace {

// Times the engine and a probe with the same number of workers while Dst is read through a mount
// that delays it. slow_mount starts the slowfs program on Dst and polls until statfs reports this
// file system type at the mount point; Src is read directly. slowfs_table then runs one row for
// each entry of o.slow_workers, setting the shared engine_threads for the row and restoring it
// after the loop. The mount lives in an inner block, so its destructor has run before the tree is
// removed.
const long fuse_magic = 0x65735546;

// slowfs beside this program, "" when it was not built.
std::string slowfs_path()
{
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return "";
    self[n] = '\0';
    std::string p = self;
    p = p.substr(0, p.rfind('/') + 1) + "slowfs";
    return access(p.c_str(), X_OK) == 0 ? p : "";
}

bool is_fuse(const std::string &path)
{
    // statfs describes whatever is mounted at the path, so a bare mount point gives the type of
    // the disk below it and the answer turns true once the mount is up.
    struct statfs sf;
    return statfs(path.c_str(), &sf) == 0 && static_cast<long>(sf.f_type) == fuse_magic;
}

// A mount of slowfs, unmounted and its process waited for when it goes.
struct slow_mount {
    // Above 0 while there is a child to collect. It goes back to -1 once waitpid has taken the
    // child, so the destructor cannot signal a number the system may have given to another
    // process.
    pid_t pid = -1;
    std::string point;
    std::string log;
    bool mounted = false;

    // Mounts root on point; on a failure, `reason` says why.
    bool mount(const std::string &exe, const std::string &root, long delay_us,
               std::string &reason)
    {
        // A sibling of root, since a mount point inside it would become part of the tree being
        // scanned; this relies on root having no trailing slash.
        point = root + "-slowfs";
        log = root + "-slowfs.log";
        if (mkdir(point.c_str(), 0755) != 0 && errno != EEXIST) {
            reason = "mkdir " + point + ": " + strerror(errno);
            return false;
        }
        // Without this the wait loop below would take the old mount for the new one.
        if (is_fuse(point))
            umount2(point.c_str(), MNT_DETACH);  // left by an interrupted run
        std::string delay = std::to_string(delay_us);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        // -f keeps slowfs in the foreground, so pid is the process that serves the mount and its
        // early exit can be seen. --delay-us goes first because slowfs looks for it only there.
        const char *args[] = {exe.c_str(), "--delay-us", delay.c_str(), root.c_str(),
                              point.c_str(), "-f", nullptr};
        int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, const_cast<char **>(args), environ);
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) {
            pid = -1;
            reason = std::string("cannot start slowfs: ") + strerror(rc);
            return false;
        }
        for (int i = 0; i < 500; ++i) {
            if (is_fuse(point)) {
                mounted = true;
                return true;
            }
            int status;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                reason = "slowfs could not mount: " + first_line();
                return false;
            }
            usleep(10000);
        }
        // The child is still running here; pid stays set so the destructor ends it.
        reason = "slowfs did not mount within 5 s: " + first_line();
        return false;
    }

    std::string first_line() const
    {
        FILE *f = fopen(log.c_str(), "r");
        if (!f)
            return "(no output)";
        char buf[512] = "";
        std::string s;
        while (fgets(buf, sizeof buf, f)) {
            s = buf;
            if (s.find("Ignoring invalid max threads") == std::string::npos)
                break;
        }
        fclose(f);
        while (!s.empty() && s.back() == '\n')
            s.pop_back();
        return s.empty() ? "(no output)" : s;
    }

    ~slow_mount()
    {
        // A plain unmount is refused while something still uses the mount; the detach then takes
        // it out of the tree at once.
        if (mounted && umount2(point.c_str(), 0) != 0)
            umount2(point.c_str(), MNT_DETACH);
        if (pid > 0) {
            // Up to 2 s for slowfs to end by itself once its mount is gone, then SIGTERM.
            for (int i = 0; i < 200; ++i) {
                int status;
                if (waitpid(pid, &status, WNOHANG) == pid) {
                    pid = -1;
                    break;
                }
                usleep(10000);
            }
            if (pid > 0) {
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
            }
        }
        // rmdir removes nothing but an empty directory, so files still visible through a mount
        // that stayed are not touched.
        if (!point.empty())
            rmdir(point.c_str());
        if (!log.empty())
            unlink(log.c_str());
    }
};

}  // namespace

namespace {

// Processors this process may run on, as the engine counts them.
int processors_here()
{
    // The affinity mask, unlike the machine's processor count, respects a taskset or cpuset limit.
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    return 1;
}

}  // namespace

void slowfs_table(const bench_options &o, bool &mismatch)
{
    printf("\nSlow file system (Dst through slowfs, %ld us a metadata request; %ld files in %ld "
           "directories)\n",
           o.slow_delay_us, o.slow_files, o.slow_dirs);
    std::string exe = slowfs_path();
    if (exe.empty()) {
        printf("  skipped: slowfs was not built (libfuse3's headers, Debian libfuse3-dev, were "
               "missing)\n");
        return;
    }
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        printf("  skipped: /dev/fuse: %s\n", strerror(errno));
        return;
    }
    char name[64];
    // Both sizes are in the name, so a kept tree of other sizes is not taken for this one: 20,000
    // files in 2,000 directories give slow-20000-2000.
    snprintf(name, sizeof name, "slow-%ld-%ld", o.slow_files, o.slow_dirs);
    shape_tree t;
    if (!make_shape(o.dir, spread_recipe(name, o.slow_files, o.slow_dirs), o.jobs, t)) {
        mismatch = true;
        return;
    }
    {
        slow_mount m;
        std::string reason;
        if (!m.mount(exe, t.dst, o.slow_delay_us, reason)) {
            printf("  skipped: %s\n", reason.c_str());
        } else {
            printf("  the engine's file-system rule: Dst is %s, worker bound %d\n",
                   fs_kind_of_path(m.point) == fs_kind::remote ? "remote" : "local",
                   worker_bound_for_paths(t.src, m.point, processors_here()));
            printf("%8s %12s %12s %9s %9s  %s\n", "workers", "Brindel ms", "probe ms",
                   "B/probe", "B/B(1)", "goal");
            // Seconds of the 1-worker row. Rows before it, or a list without it, show "-" for the
            // ratio and the goal.
            double one = 0;
            int saved = engine_threads;
            const int automatic = worker_bound_for_paths(t.src, m.point, processors_here());
            for (int w : o.slow_workers) {
                walk_counts e, p;
                engine_threads = w;
                double te = engine_once(t.src, m.point, e);
                double tp = 0;
                // For 0 the engine chooses its own workers, and the probe is given the bound
                // computed above.
                int probe_threads = w == 0 ? automatic : w;
                if (probe_threads == 1) {
                    tp = reference_once(t.src, m.point, p);
                } else {
                    double t0 = now_seconds();
                    parallel_walk(t.src, m.point, true, probe_threads, o.slice, p);
                    tp = now_seconds() - t0;
                }
                if (!agree(e, t.expect) || !same_codes(p, t.expect)) {
                    print_disagreement(("slowfs, " + std::to_string(w) + " workers").c_str(), e,
                                       "engine", p, "probe");
                    mismatch = true;
                }
                if (w == 1)
                    one = te;
                char goal[48] = "-";
                // With 30 s for one worker, 64 workers or the automatic choice may take 1 s.
                if ((w == 64 || w == 0) && one > 0)
                    snprintf(goal, sizeof goal, "<= 1/30 of 1 worker: %s",
                             pass_fail(te <= one / 30));
                std::string label =
                    w == 0 ? "auto " + std::to_string(automatic) : std::to_string(w);
                printf("%8s %12.1f %12.1f %9.3f %9s  %s\n", label.c_str(), te * 1e3, tp * 1e3,
                       te / tp, one > 0 ? std::to_string(te / one).substr(0, 6).c_str() : "-",
                       goal);
                fflush(stdout);
            }
            engine_threads = saved;
        }
    }
    if (!o.keep)
        remove_tree(t.dir, o.jobs);
}
