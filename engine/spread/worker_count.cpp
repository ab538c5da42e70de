// How many workers a scan may use: the count asked for, the processors and
// the file systems' kind, and the descriptors the process may still open.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include "engine/compare/fs_kind.h"
#include "engine/spread/parallel_scan.h"
#include "engine/spread/threads.h"

namespace {

// Descriptors the process may still open, or -1 when it may open as many
// as it likes.
long free_descriptors()
{
    struct rlimit lim;
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY ||
        lim.rlim_cur > 1000000)
        return -1;
    long open_now = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (const struct dirent *de = readdir(d))
            open_now += de->d_name[0] != '.';
        closedir(d);
        --open_now;  // the one that reads the list
    } else {
        for (long fd = 0; fd < static_cast<long>(lim.rlim_cur); ++fd)
            open_now += fcntl(static_cast<int>(fd), F_GETFD) != -1;
    }
    return std::max(0L, static_cast<long>(lim.rlim_cur) - open_now);
}

}  // namespace

// Workers that fit the descriptors left: each holds at most three at once
// while it opens a pair (its Src directory, its Dst directory and one more
// while a path beyond PATH_MAX is opened piece by piece), and a directory
// compared in slices keeps its two open until its last slice is done, so
// five are counted a worker; the calling thread keeps three for the pair it
// compares itself. A worker that finds none free still hands its pair back.
int workers_within_descriptors(int workers)
{
    const long per_worker = 5, per_pair = 3;
    long left = free_descriptors();
    if (left < 0)
        return workers;
    return static_cast<int>(std::max(0L, std::min<long>(workers, (left - per_pair) / per_worker)));
}

int worker_count(int requested, const scan_options &opt)
{
    if (requested == 1 || requested < 0)
        return 1;
    if (requested > 1)
        return requested;
    return worker_bound_for_paths(opt.src_dir, opt.dst_dir, processors_allowed());
}
