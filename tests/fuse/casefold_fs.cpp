// casefold_fs: a read-write passthrough FUSE file system whose names are case-insensitive.
//
// Usage: casefold_fs ROOT MOUNTPOINT [FUSE options]
//
// Every component of a path is looked up in its backing directory below ROOT without regard to
// ASCII case: the exact name when it exists, else the first entry of the directory (in readdir
// order) that equals it without case, so that README and readme are one file, as on a vfat
// stick or an SMB share. A name that matches nothing is created as given. A rename that only
// changes the case of a name changes it in the backing directory.
//
// The kernel caches no entries, attributes or missing names (all timeouts are 0), so every
// lookup reaches this program; no page cache is kept between opens and every write goes to the
// backing file at once, so two writers through two spellings of a name write the same file.
// Extended attributes are not supported (ENOTSUP). Run as root, new items are given to the user
// that made them, so that an unprivileged user of a mount with allow_other owns what it creates.
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/owners.h"

namespace {

// The backing root, opened once in main and kept for the life of the process.
int root_fd = -1;

// A directory stream opened from the backing directory `rel`; null (errno set) when it cannot
// be opened.
DIR *open_stream(const std::string &rel)
{
    fd_owner fd(openat(root_fd, rel.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        return nullptr;
    DIR *d = fdopendir(fd.get());
    if (d)
        fd.release();
    return d;
}

char fold(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_without_case(const char *a, const std::string &b)
{
    size_t i = 0;
    for (; a[i] != '\0' && i < b.size(); ++i) {
        if (fold(a[i]) != fold(b[i]))
            return false;
    }
    return a[i] == '\0' && i == b.size();
}

// The name in the backing directory `dir` (relative to the root) that `name` stands for: the
// exact one when it exists, else the first entry equal to it without case, else `name` itself.
std::string match_in(const std::string &dir, const std::string &name)
{
    dir_handle d(open_stream(dir));
    if (!d.get())
        return name;
    struct stat st;
    if (fstatat(dirfd(d.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
        return name;
    while (const struct dirent *de = readdir(d.get())) {
        if (same_without_case(de->d_name, name))
            return de->d_name;
    }
    return name;
}

// The backing path, relative to the root ("." for the root itself), of a FUSE path: each
// component is matched in the backing directory its predecessors name.
std::string backing(const char *path)
{
    std::string out;
    const char *p = path;
    while (*p != '\0') {
        while (*p == '/')
            ++p;
        if (*p == '\0')
            break;
        const char *end = strchr(p, '/');
        if (!end)
            end = p + strlen(p);
        const std::string found = match_in(out.empty() ? "." : out, std::string(p, end));
        out = out.empty() ? found : out + "/" + found;
        p = end;
    }
    return out.empty() ? "." : out;
}

// The last component of a path.
std::string leaf_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int result(int rc)
{
    return rc == 0 ? 0 : -errno;
}

// Gives a new item to the user that asked for it when this program runs as root.
int give_to_caller(const std::string &rel)
{
    if (geteuid() != 0)
        return 0;
    const struct fuse_context *ctx = fuse_get_context();
    return result(fchownat(root_fd, rel.c_str(), ctx->uid, ctx->gid, AT_SYMLINK_NOFOLLOW));
}

int fh_fd(const struct fuse_file_info *fi)
{
    return static_cast<int>(fi->fh);
}

void *cf_init(struct fuse_conn_info *, struct fuse_config *cfg)
{
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    cfg->use_ino = 1;
    cfg->hard_remove = 1;
    cfg->kernel_cache = 0;
    cfg->auto_cache = 0;
    return nullptr;
}

int cf_getattr(const char *path, struct stat *st, struct fuse_file_info *fi)
{
    if (fi)
        return result(fstat(fh_fd(fi), st));
    return result(fstatat(root_fd, backing(path).c_str(), st, AT_SYMLINK_NOFOLLOW));
}

int cf_access(const char *path, int mask)
{
    return result(faccessat(root_fd, backing(path).c_str(), mask, 0));
}

int cf_readlink(const char *path, char *buf, size_t size)
{
    const ssize_t n = readlinkat(root_fd, backing(path).c_str(), buf, size - 1);
    if (n < 0)
        return -errno;
    buf[n] = '\0';
    return 0;
}

int cf_opendir(const char *path, struct fuse_file_info *fi)
{
    DIR *d = open_stream(backing(path));
    if (!d)
        return -errno;
    fi->fh = reinterpret_cast<uintptr_t>(d);
    return 0;
}

int cf_readdir(const char *, void *buf, fuse_fill_dir_t fill, off_t offset,
               struct fuse_file_info *fi, enum fuse_readdir_flags)
{
    DIR *d = reinterpret_cast<DIR *>(fi->fh);
    if (offset == 0)
        rewinddir(d);
    else
        seekdir(d, offset);
    errno = 0;
    while (const struct dirent *de = readdir(d)) {
        struct stat st;
        memset(&st, 0, sizeof st);
        st.st_ino = de->d_ino;
        st.st_mode = static_cast<mode_t>(DTTOIF(de->d_type));
        if (fill(buf, de->d_name, &st, telldir(d), static_cast<fuse_fill_dir_flags>(0)))
            return 0;
        errno = 0;
    }
    return errno ? -errno : 0;
}

int cf_releasedir(const char *, struct fuse_file_info *fi)
{
    dir_handle d(reinterpret_cast<DIR *>(fi->fh));
    return 0;
}

int cf_mkdir(const char *path, mode_t mode)
{
    const std::string rel = backing(path);
    if (mkdirat(root_fd, rel.c_str(), mode) != 0)
        return -errno;
    return give_to_caller(rel);
}

int cf_mknod(const char *path, mode_t mode, dev_t rdev)
{
    const std::string rel = backing(path);
    const int rc = S_ISFIFO(mode) ? mkfifoat(root_fd, rel.c_str(), mode & 07777)
                                  : mknodat(root_fd, rel.c_str(), mode, rdev);
    if (rc != 0)
        return -errno;
    return give_to_caller(rel);
}

int cf_symlink(const char *target, const char *path)
{
    const std::string rel = backing(path);
    if (symlinkat(target, root_fd, rel.c_str()) != 0)
        return -errno;
    return give_to_caller(rel);
}

int cf_link(const char *from, const char *to)
{
    return result(linkat(root_fd, backing(from).c_str(), root_fd, backing(to).c_str(), 0));
}

int cf_unlink(const char *path)
{
    return result(unlinkat(root_fd, backing(path).c_str(), 0));
}

int cf_rmdir(const char *path)
{
    return result(unlinkat(root_fd, backing(path).c_str(), AT_REMOVEDIR));
}

int cf_rename(const char *from, const char *to, unsigned int flags)
{
    const std::string src = backing(from);
    std::string dst = backing(to);
    // The target is the source itself under another case: the name takes the case given.
    if (dst == src) {
        const size_t slash = src.rfind('/');
        const std::string given = leaf_of(to);
        dst = slash == std::string::npos ? given : src.substr(0, slash + 1) + given;
        if (dst == src)
            return 0;
    }
    return result(renameat2(root_fd, src.c_str(), root_fd, dst.c_str(), flags));
}

int cf_chmod(const char *path, mode_t mode, struct fuse_file_info *fi)
{
    if (fi)
        return result(fchmod(fh_fd(fi), mode));
    return result(fchmodat(root_fd, backing(path).c_str(), mode, 0));
}

int cf_chown(const char *path, uid_t uid, gid_t gid, struct fuse_file_info *fi)
{
    if (fi)
        return result(fchown(fh_fd(fi), uid, gid));
    return result(fchownat(root_fd, backing(path).c_str(), uid, gid, AT_SYMLINK_NOFOLLOW));
}

int cf_truncate(const char *path, off_t size, struct fuse_file_info *fi)
{
    if (fi)
        return result(ftruncate(fh_fd(fi), size));
    fd_owner fd(openat(root_fd, backing(path).c_str(), O_WRONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return -errno;
    return result(ftruncate(fd.get(), size));
}

int cf_utimens(const char *path, const struct timespec ts[2], struct fuse_file_info *fi)
{
    if (fi)
        return result(futimens(fh_fd(fi), ts));
    return result(utimensat(root_fd, backing(path).c_str(), ts, AT_SYMLINK_NOFOLLOW));
}

// Every open goes to the backing file; the kernel keeps no pages of it across opens.
void no_page_cache(struct fuse_file_info *fi)
{
    fi->keep_cache = 0;
}

int cf_create(const char *path, mode_t mode, struct fuse_file_info *fi)
{
    const std::string rel = backing(path);
    fd_owner fd(openat(root_fd, rel.c_str(), fi->flags | O_CREAT | O_CLOEXEC, mode));
    if (fd.get() < 0)
        return -errno;
    const int rc = give_to_caller(rel);
    if (rc != 0)
        return rc;
    no_page_cache(fi);
    fi->fh = static_cast<uint64_t>(fd.release());
    return 0;
}

int cf_open(const char *path, struct fuse_file_info *fi)
{
    fd_owner fd(openat(root_fd, backing(path).c_str(), fi->flags | O_CLOEXEC));
    if (fd.get() < 0)
        return -errno;
    no_page_cache(fi);
    fi->fh = static_cast<uint64_t>(fd.release());
    return 0;
}

int cf_read(const char *, char *buf, size_t size, off_t off, struct fuse_file_info *fi)
{
    const ssize_t n = pread(fh_fd(fi), buf, size, off);
    return n < 0 ? -errno : static_cast<int>(n);
}

int cf_write(const char *, const char *buf, size_t size, off_t off, struct fuse_file_info *fi)
{
    const ssize_t n = pwrite(fh_fd(fi), buf, size, off);
    return n < 0 ? -errno : static_cast<int>(n);
}

int cf_release(const char *, struct fuse_file_info *fi)
{
    fd_owner fd(fh_fd(fi));
    return 0;
}

int cf_fsync(const char *, int datasync, struct fuse_file_info *fi)
{
    return result(datasync ? fdatasync(fh_fd(fi)) : fsync(fh_fd(fi)));
}

int cf_statfs(const char *, struct statvfs *sv)
{
    return result(fstatvfs(root_fd, sv));
}

int cf_setxattr(const char *, const char *, const char *, size_t, int)
{
    return -ENOTSUP;
}

int cf_getxattr(const char *, const char *, char *, size_t)
{
    return -ENOTSUP;
}

int cf_listxattr(const char *, char *, size_t)
{
    return -ENOTSUP;
}

int cf_removexattr(const char *, const char *)
{
    return -ENOTSUP;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3 || argv[1][0] == '-') {
        fprintf(stderr, "usage: casefold_fs ROOT MOUNTPOINT [FUSE options]\n");
        return 2;
    }
    root_fd = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_fd < 0) {
        fprintf(stderr, "casefold_fs: %s: %s\n", argv[1], strerror(errno));
        return 2;
    }
    // Modes arrive with the caller's umask already applied; this one must not take more.
    umask(0);

    std::vector<char *> args;
    args.push_back(argv[0]);
    for (int i = 2; i < argc; ++i)
        args.push_back(argv[i]);
    static char subtype[] = "-osubtype=casefold";
    args.push_back(subtype);
    args.push_back(nullptr);

    struct fuse_operations ops;
    memset(&ops, 0, sizeof ops);
    ops.init = cf_init;
    ops.getattr = cf_getattr;
    ops.access = cf_access;
    ops.readlink = cf_readlink;
    ops.opendir = cf_opendir;
    ops.readdir = cf_readdir;
    ops.releasedir = cf_releasedir;
    ops.mkdir = cf_mkdir;
    ops.mknod = cf_mknod;
    ops.symlink = cf_symlink;
    ops.link = cf_link;
    ops.unlink = cf_unlink;
    ops.rmdir = cf_rmdir;
    ops.rename = cf_rename;
    ops.chmod = cf_chmod;
    ops.chown = cf_chown;
    ops.truncate = cf_truncate;
    ops.utimens = cf_utimens;
    ops.create = cf_create;
    ops.open = cf_open;
    ops.read = cf_read;
    ops.write = cf_write;
    ops.release = cf_release;
    ops.fsync = cf_fsync;
    ops.statfs = cf_statfs;
    ops.setxattr = cf_setxattr;
    ops.getxattr = cf_getxattr;
    ops.listxattr = cf_listxattr;
    ops.removexattr = cf_removexattr;
    const int rc = fuse_main(static_cast<int>(args.size()) - 1, args.data(), &ops, nullptr);
    close(root_fd);
    return rc;
}
