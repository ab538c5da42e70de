// Readers of /proc and of the process's own memory and processors.
#include "bench/proc_info.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

size_t name_heap(const entry_name &n)
{
    if (!n.owns_bytes())
        return 0;
    return malloc_usable_size(const_cast<char *>(n.data())) + sizeof(size_t);
}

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
