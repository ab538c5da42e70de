/*
 * Creates the files and directories that benchmarks work on, and reads or writes small texts
 * beside them. The functions share no state and report failure by returning 0 or an empty string.
 * A caller usually settles the work directory first, then fills it.
 */
#include "bench/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>

int make_timed_file(int dir_fd, const char *name, int64_t size, int64_t sec, long nsec)
{
    int fd = openat(dir_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return 0;
    int ok = 1;
    // Extending the file changes its modification time, so the times are set afterwards.
    if (size > 0 && ftruncate(fd, size) != 0)
        ok = 0;
    struct timespec ts[2] = {{sec, nsec}, {sec, nsec}};
    if (futimens(fd, ts) != 0)
        ok = 0;
    close(fd);
    return ok;
}

std::string read_small_file(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "r");
    if (!f)
        return "";
    char buf[256];
    size_t n = fread(buf, 1, sizeof buf, f);
    fclose(f);
    return std::string(buf, n);
}

int write_small_file(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "w");
    if (!f)
        return 0;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    // The close runs even after a short write, and its result counts because buffered data may
    // fail only when flushed.
    return fclose(f) == 0 && ok ? 1 : 0;
}

int make_bench_dir(const std::string &path)
{
    if (mkdir(path.c_str(), 0755) == 0)
        return 1;
    fprintf(stderr, "scan_bench: mkdir %s: %s\n", path.c_str(), strerror(errno));
    return 0;
}

int bench_work_dir(const char *program, std::string &dir, bool reuse, bool &made)
{
    made = false;
    if (dir.empty()) {
        // mkdtemp replaces the six X characters in place, so the string then holds the real path.
        std::string tmpl = std::string("/tmp/") + program + ".XXXXXX";
        if (!mkdtemp(&tmpl[0])) {
            fprintf(stderr, "%s: mkdtemp: %s\n", program, strerror(errno));
            return 0;
        }
        dir = tmpl;
        made = true;
        return 1;
    }
    // A directory named by the caller leaves `made` false, even when it is created here.
    if (mkdir(dir.c_str(), 0755) == 0 || (reuse && errno == EEXIST))
        return 1;
    fprintf(stderr, "%s: mkdir %s: %s%s\n", program, dir.c_str(), strerror(errno),
            reuse ? "" : " (give a new directory)");
    return 0;
}
