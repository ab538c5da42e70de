// slowfs: a read-only passthrough FUSE file system that answers every
// metadata request (lookup and getattr, opendir, readdir, statfs, ...)
// after a delay, as a network share or a file system served by another
// process does. scan_bench mounts Dst through it.
//
// Usage: slowfs [--delay-us N] ROOT MOUNTPOINT [FUSE options]
//   --delay-us N  microseconds each request waits before it is answered
//                 (default 1000)
// Nothing is cached by the kernel (entry, attribute and negative timeouts
// are 0), so every status call of a scan reaches this program; it answers
// with up to 256 threads at once.
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int root_fd = -1;
long delay_us = 1000;

void wait_a_while()
{
    if (delay_us <= 0)
        return;
    struct timespec ts = {delay_us / 1000000, (delay_us % 1000000) * 1000};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// FUSE paths begin with "/"; relative to the root descriptor.
const char *rel(const char *path)
{
    return path[1] == '\0' ? "." : path + 1;
}

void *slow_init(struct fuse_conn_info *, struct fuse_config *cfg)
{
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    cfg->use_ino = 1;
    return nullptr;
}

int slow_getattr(const char *path, struct stat *st, struct fuse_file_info *)
{
    wait_a_while();
    return fstatat(root_fd, rel(path), st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

int slow_readlink(const char *path, char *buf, size_t size)
{
    wait_a_while();
    ssize_t n = readlinkat(root_fd, rel(path), buf, size - 1);
    if (n < 0)
        return -errno;
    buf[n] = '\0';
    return 0;
}

int slow_opendir(const char *path, struct fuse_file_info *fi)
{
    wait_a_while();
    int fd = openat(root_fd, rel(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    DIR *d = fdopendir(fd);
    if (!d) {
        int e = errno;
        close(fd);
        return -e;
    }
    fi->fh = reinterpret_cast<uintptr_t>(d);
    return 0;
}

int slow_readdir(const char *, void *buf, fuse_fill_dir_t fill, off_t offset,
                 struct fuse_file_info *fi, enum fuse_readdir_flags)
{
    wait_a_while();
    DIR *d = reinterpret_cast<DIR *>(fi->fh);
    if (offset == 0)
        rewinddir(d);
    else
        seekdir(d, offset);
    errno = 0;
    while (struct dirent *de = readdir(d)) {
        struct stat st;
        memset(&st, 0, sizeof st);
        st.st_ino = de->d_ino;
        st.st_mode = static_cast<mode_t>(DTTOIF(de->d_type));
        if (fill(buf, de->d_name, &st, telldir(d), static_cast<fuse_fill_dir_flags>(0)))
            return 0;
    }
    return errno ? -errno : 0;
}

int slow_releasedir(const char *, struct fuse_file_info *fi)
{
    closedir(reinterpret_cast<DIR *>(fi->fh));
    return 0;
}

int slow_open(const char *path, struct fuse_file_info *fi)
{
    wait_a_while();
    if ((fi->flags & O_ACCMODE) != O_RDONLY)
        return -EROFS;
    int fd = openat(root_fd, rel(path), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    fi->fh = static_cast<uint64_t>(fd);
    return 0;
}

int slow_read(const char *, char *buf, size_t size, off_t off, struct fuse_file_info *fi)
{
    ssize_t n = pread(static_cast<int>(fi->fh), buf, size, off);
    return n < 0 ? -errno : static_cast<int>(n);
}

int slow_release(const char *, struct fuse_file_info *fi)
{
    close(static_cast<int>(fi->fh));
    return 0;
}

int slow_statfs(const char *path, struct statvfs *sv)
{
    wait_a_while();
    std::string p = rel(path);
    int fd = openat(root_fd, p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    int rc = fstatvfs(fd, sv) == 0 ? 0 : -errno;
    close(fd);
    return rc;
}

int slow_access(const char *path, int mask)
{
    wait_a_while();
    return faccessat(root_fd, rel(path), mask, 0) == 0 ? 0 : -errno;
}

}  // namespace

int main(int argc, char **argv)
{
    std::vector<char *> args;
    args.push_back(argv[0]);
    const char *root = nullptr;
    int i = 1;
    if (i + 1 < argc && strcmp(argv[i], "--delay-us") == 0) {
        delay_us = atol(argv[i + 1]);
        i += 2;
    }
    if (i >= argc || argv[i][0] == '-') {
        fprintf(stderr, "usage: slowfs [--delay-us N] ROOT MOUNTPOINT [FUSE options]\n");
        return 2;
    }
    root = argv[i++];
    root_fd = open(root, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root_fd < 0) {
        fprintf(stderr, "slowfs: %s: %s\n", root, strerror(errno));
        return 2;
    }
    for (; i < argc; ++i)
        args.push_back(argv[i]);
    static char max_threads[] = "-omax_threads=256,ro,default_permissions";
    args.push_back(max_threads);
    args.push_back(nullptr);

    struct fuse_operations ops;
    memset(&ops, 0, sizeof ops);
    ops.init = slow_init;
    ops.getattr = slow_getattr;
    ops.readlink = slow_readlink;
    ops.opendir = slow_opendir;
    ops.readdir = slow_readdir;
    ops.releasedir = slow_releasedir;
    ops.open = slow_open;
    ops.read = slow_read;
    ops.release = slow_release;
    ops.statfs = slow_statfs;
    ops.access = slow_access;
    return fuse_main(static_cast<int>(args.size()) - 1, args.data(), &ops, nullptr);
}
