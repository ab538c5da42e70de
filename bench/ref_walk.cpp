// The reference walker: the same comparison as the engine's scan, with
// nothing kept beyond counts, as the yardstick for the engine's own cost.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bench.h"

namespace {

// Same depth rule as the engine: pairs at this level are compared but
// their common subdirectories are not queued.
const int deepest_queued = 14;
// Lists 0 to 14 can fill, since a pair at level 14 queues nothing, so pending[level + 1] stays
// inside the vector.
const int levels = 16;

// Compares the pair at pending[level][index], adds its results to out and queues the
// subdirectories to visit next. A source that cannot be opened counts as failed and ends the call.
void walk_pair(const std::string &src, const std::string &dst, bool include_hidden,
               std::vector<std::vector<std::string>> &pending, int level, size_t index,
               walk_counts &out)
{
    // Queuing only appends to level + 1, so this stays valid.
    const std::string &rel = pending[level][index];
    std::string src_path = src;
    std::string dst_path = dst;
    if (level > 0) {
        src_path += '/';
        src_path += rel;
        dst_path += '/';
        dst_path += rel;
    }

    int src_fd = open(src_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // On success the stream owns src_fd and closedir releases it; on failure the descriptor is
    // still ours to close.
    DIR *dir = src_fd >= 0 ? fdopendir(src_fd) : nullptr;
    if (!dir) {
        if (src_fd >= 0)
            close(src_fd);
        ++out.dirs_failed;
        return;
    }
    ++out.dirs_scanned;
    // This descriptor only anchors fstatat, so O_PATH is enough. If the open fails, every name
    // below is treated as absent from Dst.
    int dst_fd = open(dst_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    bool too_deep = false;

    while (const struct dirent *de = readdir(dir)) {
        const char *name = de->d_name;
        if (probe_skips(name, include_hidden))
            continue;
        ++out.src_names;

        struct stat s;
        // Flags of 0 follow symbolic links, so a dangling link is counted in src_names but never
        // classified.
        if (fstatat(src_fd, name, &s, 0) != 0)
            continue;
        struct stat d;
        bool present = dst_fd >= 0 && fstatat(dst_fd, name, &d, 0) == 0;
        if (!probe_classify(s, present ? &d : nullptr, out))
            continue;
        if (level >= deepest_queued) {
            too_deep = true;
            continue;
        }
        if (level == 0)
            pending[1].emplace_back(name);
        else
            pending[level + 1].push_back(rel + '/' + name);
    }
    // Counted once per directory, however many of its subdirectories were left out.
    if (too_deep)
        ++out.max_levels;
    if (dst_fd >= 0)
        close(dst_fd);
    closedir(dir);
}

}  // namespace

void clear_counts(walk_counts &c)
{
    memset(&c, 0, sizeof c);
}

long total_entries(const walk_counts &c)
{
    long n = 0;
    // Code 0 is left out of the total, though same_codes does compare it.
    for (int i = 1; i < 7; ++i)
        n += c.codes[i];
    return n;
}

bool same_codes(const walk_counts &a, const walk_counts &b)
{
    for (int i = 0; i < 7; ++i)
        if (a.codes[i] != b.codes[i])
            return false;
    return true;
}

std::string codes_text(const walk_counts &c)
{
    std::string t;
    char buf[48];
    for (int i = 1; i < 7; ++i) {
        snprintf(buf, sizeof buf, "%s%d:%ld", i > 1 ? " " : "", i, c.codes[i]);
        t += buf;
    }
    return t;
}

void reference_walk(const std::string &src, const std::string &dst, bool include_hidden,
                    walk_counts &out)
{
    clear_counts(out);
    std::vector<std::vector<std::string>> pending(levels);
    // One empty relative path stands for the top pair.
    pending[0].emplace_back();
    walk_pair(src, dst, include_hidden, pending, 0, 0, out);
    // Breadth first: a level is complete before it is walked, and an empty level means nothing
    // deeper was queued.
    for (int level = 1; level < levels && !pending[level].empty(); ++level)
        for (size_t j = 0; j < pending[level].size(); ++j)
            walk_pair(src, dst, include_hidden, pending, level, j, out);
}
