// Removing a tree with many threads.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench.h"

namespace {

// Deletes a tree in two passes. Workers first share a growing list of directories, unlinking what
// is not a directory and appending the subdirectories they find; then remove_tree deletes the
// emptied directories from the end of the list. The lock guards dirs, next and busy, while
// failures is atomic. busy counts the workers still reading a directory, each of which may yet add
// to the list.
struct remove_job {
    std::mutex lock;
    std::condition_variable wake;
    std::vector<std::string> dirs;  // in the order found: parents before children
    size_t next = 0;
    int busy = 0;
    std::atomic<int> failures{0};
};

// Takes directories in turn, unlinks everything in them that is not a
// directory and adds their subdirectories to the list.
void remove_worker(remove_job &job)
{
    std::vector<std::string> found;
    for (;;) {
        std::string path;
        {
            std::unique_lock<std::mutex> g(job.lock);
            // An empty queue is not the end while another worker is busy. Once nothing is queued
            // and busy is 0, no more directories can appear.
            job.wake.wait(g, [&] { return job.next < job.dirs.size() || job.busy == 0; });
            if (job.next == job.dirs.size())
                break;
            // Copied, since the vector may grow once the lock is released and the entry is needed
            // again for the rmdir pass.
            path = job.dirs[job.next++];
            ++job.busy;
        }
        found.clear();
        // O_NOFOLLOW makes the open fail if the path is a symbolic link, so its target is not
        // emptied.
        int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        DIR *d = fd >= 0 ? fdopendir(fd) : nullptr;
        if (!d) {
            if (fd >= 0)
                close(fd);
            ++job.failures;
        } else {
            while (const struct dirent *de = readdir(d)) {
                const char *n = de->d_name;
                if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')))
                    continue;
                bool dir = de->d_type == DT_DIR;
                // Some filesystems do not fill in the type. The link itself is examined, so a link
                // to a directory is unlinked and not entered.
                if (de->d_type == DT_UNKNOWN) {
                    struct stat st;
                    dir = fstatat(fd, n, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
                }
                if (dir)
                    found.push_back(path + "/" + n);
                else if (unlinkat(fd, n, 0) != 0)
                    ++job.failures;
            }
            closedir(d);
        }
        // Adding the finds and lowering busy under one lock keeps a waiting worker from seeing an
        // empty queue with busy at 0 too early.
        std::lock_guard<std::mutex> g(job.lock);
        for (std::string &f : found)
            job.dirs.push_back(std::move(f));
        --job.busy;
        job.wake.notify_all();
    }
}

}  // namespace

// Removes path itself as well. Failures are counted and the work goes on, so as much as possible
// is removed before 0 is returned.
int remove_tree(const std::string &path, int jobs)
{
    remove_job job;
    job.dirs.push_back(path);
    int n = jobs < 1 ? 1 : jobs;
    std::vector<std::thread> threads;
    for (int i = 1; i < n; ++i)
        threads.emplace_back(remove_worker, std::ref(job));
    remove_worker(job);
    for (std::thread &t : threads)
        t.join();
    // A child is always found after its parent: removing in reverse order
    // empties every directory before it goes.
    for (size_t i = job.dirs.size(); i-- > 0;)
        if (rmdir(job.dirs[i].c_str()) != 0)
            ++job.failures;
    if (job.failures > 0) {
        fprintf(stderr, "scan_bench: could not remove everything in %s\n", path.c_str());
        return 0;
    }
    return 1;
}
