// File-system helpers shared by the unit and the screen tests.
//
//   temp_tree t;                         // fresh directory, removed with its contents at the end
//   t.file("src/a/f", 10, 1000000000);   // 10 bytes (sparse), exact time, parents created
//   t.write("dst/a/f", "text");          // exact bytes (a time too, if given), parents created
//   t.dir("src/a", 1000000000);          // like mkdir -p; a time, set after its contents
//   t.symlink("src/l", "a");             // also fifo, set_time, chmod, owner_mode
//   tree_at(m.path()).write("f", "x");   // the same below a directory that is not a temp_tree
//   std::string bytes;
//   read_file(t / "dst/a/f", bytes);
//   names_in(t / "dst/a");               // the names in readdir order
//
// t / "rel" and t.path("rel") are the same path below the root. The tree's own operations walk
// a relative path one component at a time with *at calls, and so does names_in with any path,
// so that trees whose full paths are longer than PATH_MAX can be built, read and removed too.
//
// A failing helper records a test failure (ADD_FAILURE) and returns false, so a broken fixture
// shows as such instead of as a wrong result.
#ifndef BRINDEL_TESTS_COMMON_FILES_H
#define BRINDEL_TESTS_COMMON_FILES_H

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

// An O_PATH handle of the directory `rel` below the directory `base` ("" is `base` itself; an
// absolute `rel` is taken from "/"), creating missing components when `create` is set; -1 (with
// a test failure) when a component cannot be made or opened.
inline int open_dir_below(const std::string &base, const std::string &rel, bool create)
{
    const std::string start = !rel.empty() && rel[0] == '/' ? "/" : base;
    int fd = open(start.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        ADD_FAILURE() << "open " << start << ": " << strerror(errno);
        return -1;
    }
    size_t pos = 0;
    while (pos < rel.size()) {
        size_t end = rel.find('/', pos);
        if (end == std::string::npos)
            end = rel.size();
        const std::string part = rel.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty())
            continue;
        if (create && mkdirat(fd, part.c_str(), 0755) != 0 && errno != EEXIST) {
            ADD_FAILURE() << "mkdir " << part << " in " << rel << ": " << strerror(errno);
            close(fd);
            return -1;
        }
        int next = openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        if (next < 0) {
            ADD_FAILURE() << "open " << part << " in " << rel << ": " << strerror(errno);
            return -1;
        }
        fd = next;
    }
    return fd;
}

// The names in a directory that `dirfd` (not taken over) or `path` names, in the order
// readdir yields them, "." and ".." left out.
inline std::vector<std::string> names_at(int dirfd, const std::string &what)
{
    std::vector<std::string> names;
    int rfd = openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *d = rfd >= 0 ? fdopendir(rfd) : nullptr;
    if (!d) {
        if (rfd >= 0)
            close(rfd);
        ADD_FAILURE() << "opendir " << what << ": " << strerror(errno);
        return names;
    }
    while (const struct dirent *de = readdir(d)) {
        if (strcmp(de->d_name, ".") != 0 && strcmp(de->d_name, "..") != 0)
            names.push_back(de->d_name);
    }
    closedir(d);
    return names;
}

// The names in the directory `path`, in readdir order; none (with a test failure) when it
// cannot be read. Sort them, or put them in a set, to compare them with a list.
inline std::vector<std::string> names_in(const std::string &path)
{
    int fd = open_dir_below(".", path, false);
    if (fd < 0)
        return {};
    std::vector<std::string> names = names_at(fd, path);
    close(fd);
    return names;
}

// The same names as a set, to compare them with names in any order.
inline std::set<std::string> name_set(const std::string &path)
{
    const std::vector<std::string> names = names_in(path);
    return std::set<std::string>(names.begin(), names.end());
}

// Descriptors this process holds open (the one that reads the list left out); with
// `inheritable_only`, only those a child started with exec would inherit.
inline std::set<int> open_fds(bool inheritable_only = false)
{
    std::set<int> fds;
    DIR *d = opendir("/proc/self/fd");
    if (!d) {
        ADD_FAILURE() << "opendir /proc/self/fd: " << strerror(errno);
        return fds;
    }
    const int own = dirfd(d);
    while (const struct dirent *de = readdir(d)) {
        if (de->d_name[0] == '.')
            continue;
        const int fd = atoi(de->d_name);
        if (fd == own || (inheritable_only && (fcntl(fd, F_GETFD) & FD_CLOEXEC)))
            continue;
        fds.insert(fd);
    }
    closedir(d);
    return fds;
}

// Whether every directory above `path` (and `path` itself when it is a directory) can be
// searched by users other than its owner, so that an unprivileged user reaches it.
inline bool searchable_by_others(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH))
        return false;
    for (std::string up = path; up.rfind('/') > 0;) {
        up.erase(up.rfind('/'));
        if (stat(up.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH))
            return false;
    }
    return true;
}

// The directory the tests make their temporary directories in: TMPDIR, or /tmp when it is not
// set or empty. What reads the screen (BRINDEL_SHORT_TEMP_BASE) always uses /tmp: its expected
// screens hold the trees' paths, which must fit an 80-column screen whatever TMPDIR's length
// (pam_tmpdir's /tmp/user/1000 is already too long for some).
inline std::string temp_base()
{
#ifdef BRINDEL_SHORT_TEMP_BASE
    return "/tmp";
#else
    const char *tmp = getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
#endif
}

// A new private directory in temp_base() named `prefix` and six random characters; "" (errno
// set) when it cannot be made. Every temporary directory of the tests is made here.
inline std::string make_temp_dir(const std::string &prefix)
{
    const std::string templ = temp_base() + "/" + prefix + "-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    return mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
}

// Builds and reads the tree below one directory, its root, which it does not own: a mount point,
// a program's home, or the root of a temp_tree. `rel` is a path below the root; every operation
// walks it one component at a time with *at calls, so that it may be longer than PATH_MAX.
class tree_at {
public:
    explicit tree_at(std::string root) : root_(std::move(root)) {}

    const std::string &root() const { return root_; }
    std::string path(const std::string &rel) const { return root_ + "/" + rel; }
    std::string operator/(const std::string &rel) const { return path(rel); }

    // Creates the directory and any missing parents; with mtime >= 0 sets
    // its modification time (do that after its contents are in place).
    bool dir(const std::string &rel, int64_t mtime = -1, long nsec = 0) const
    {
        int fd = open_dir_below(root_, rel, true);
        if (fd < 0)
            return false;
        close(fd);
        return mtime < 0 || set_time(rel, mtime, nsec);
    }

    // Creates a regular file of `size` bytes (sparse) with the given
    // modification time; missing parents are created.
    bool file(const std::string &rel, int64_t size, int64_t mtime, long nsec = 0) const
    {
        std::string leaf;
        int pfd = parent_of(rel, leaf, true);
        if (pfd < 0)
            return false;
        int fd = openat(pfd, leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        bool ok = fd >= 0 && ftruncate(fd, static_cast<off_t>(size)) == 0;
        if (fd >= 0)
            close(fd);
        close(pfd);
        if (!ok) {
            ADD_FAILURE() << "file " << rel << ": " << strerror(errno);
            return false;
        }
        return set_time(rel, mtime, nsec);
    }

    // Creates or truncates a regular file holding exactly `bytes`; missing parents are created.
    // With mtime >= 0 sets its modification time, else leaves it at now.
    bool write(const std::string &rel, const std::string &bytes, int64_t mtime = -1,
               long nsec = 0) const
    {
        std::string leaf;
        int pfd = parent_of(rel, leaf, true);
        if (pfd < 0)
            return false;
        int fd = openat(pfd, leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        close(pfd);
        bool ok = fd >= 0;
        for (size_t done = 0; ok && done < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            ok = n > 0;
            done += ok ? static_cast<size_t>(n) : 0;
        }
        if (fd >= 0 && close(fd) != 0)
            ok = false;
        if (!ok) {
            ADD_FAILURE() << "write " << rel << ": " << strerror(errno);
            return false;
        }
        return mtime < 0 || set_time(rel, mtime, nsec);
    }

    bool symlink(const std::string &rel, const std::string &target) const
    {
        std::string leaf;
        int pfd = parent_of(rel, leaf, true);
        if (pfd < 0)
            return false;
        int rc = symlinkat(target.c_str(), pfd, leaf.c_str());
        close(pfd);
        if (rc != 0)
            ADD_FAILURE() << "symlink " << rel << ": " << strerror(errno);
        return rc == 0;
    }

    bool fifo(const std::string &rel, int64_t mtime, long nsec = 0) const
    {
        std::string leaf;
        int pfd = parent_of(rel, leaf, true);
        if (pfd < 0)
            return false;
        int rc = mkfifoat(pfd, leaf.c_str(), 0644);
        close(pfd);
        if (rc != 0) {
            ADD_FAILURE() << "fifo " << rel << ": " << strerror(errno);
            return false;
        }
        return set_time(rel, mtime, nsec);
    }

    // Sets access and modification time of the item itself (a link is not
    // followed).
    bool set_time(const std::string &rel, int64_t mtime, long nsec = 0) const
    {
        std::string leaf;
        int pfd = parent_of(rel, leaf, false);
        if (pfd < 0)
            return false;
        struct timespec ts[2];
        ts[0].tv_sec = static_cast<time_t>(mtime);
        ts[0].tv_nsec = nsec;
        ts[1] = ts[0];
        int rc = utimensat(pfd, leaf.c_str(), ts, AT_SYMLINK_NOFOLLOW);
        close(pfd);
        if (rc != 0)
            ADD_FAILURE() << "utimensat " << rel << ": " << strerror(errno);
        return rc == 0;
    }

    // Owner, group and permission bits; the times are left as they were.
    bool owner_mode(const std::string &rel, uid_t uid, gid_t gid, mode_t mode) const
    {
        std::string leaf;
        int pfd = parent_of(rel, leaf, false);
        if (pfd < 0)
            return false;
        int rc = fchownat(pfd, leaf.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW);
        if (rc == 0)
            rc = fchmodat(pfd, leaf.c_str(), mode, 0);
        close(pfd);
        if (rc != 0)
            ADD_FAILURE() << "chown/chmod " << rel << ": " << strerror(errno);
        return rc == 0;
    }

    bool chmod(const std::string &rel, mode_t mode) const
    {
        std::string leaf;
        int pfd = parent_of(rel, leaf, false);
        if (pfd < 0)
            return false;
        int rc = fchmodat(pfd, leaf.c_str(), mode, 0);
        close(pfd);
        if (rc != 0)
            ADD_FAILURE() << "chmod " << rel << ": " << strerror(errno);
        return rc == 0;
    }

    // Names of the directory `rel` in readdir order (see names_in), found
    // below the root however long the whole path is.
    std::vector<std::string> names(const std::string &rel) const
    {
        int fd = open_dir_below(root_, rel, false);
        if (fd < 0)
            return {};
        std::vector<std::string> found = names_at(fd, rel);
        close(fd);
        return found;
    }

protected:
    std::string root_;

private:
    int parent_of(const std::string &rel, std::string &leaf, bool create) const
    {
        size_t slash = rel.rfind('/');
        leaf = slash == std::string::npos ? rel : rel.substr(slash + 1);
        return open_dir_below(root_, slash == std::string::npos ? std::string() : rel.substr(0, slash),
                              create);
    }
};

// A fresh private directory from make_temp_dir, built and read as a tree_at, removed with its
// contents at the end.
class temp_tree : public tree_at {
public:
    temp_tree() : tree_at(make_temp_dir("brindel-test"))
    {
        if (root_.empty())
            ADD_FAILURE() << "mkdtemp in " << temp_base() << ": " << strerror(errno);
    }

    ~temp_tree()
    {
        if (root_.empty())
            return;
        size_t slash = root_.rfind('/');
        std::string parent = slash == 0 ? "/" : root_.substr(0, slash);
        int fd = open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            remove_at(fd, root_.substr(slash + 1).c_str());
            close(fd);
        }
    }

    temp_tree(const temp_tree &) = delete;
    temp_tree &operator=(const temp_tree &) = delete;

    // Opens the root to users other than its owner (mode 0755), so that the unprivileged user
    // of the tests (another one only when they run as root, see common/child.h) can reach the
    // tree; false when that user still cannot, because a directory above the root may not be
    // searched by others (set TMPDIR elsewhere then).
    bool open_to_others() const
    {
        return ::chmod(root_.c_str(), 0755) == 0 && (geteuid() != 0 || searchable_by_others(root_));
    }

private:
    static void remove_at(int dirfd, const char *name)
    {
        struct stat st;
        if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return;
        if (S_ISDIR(st.st_mode)) {
            // Best effort: a directory still unreadable fails the open below.
            if (fchmodat(dirfd, name, 0700, 0) != 0) {
            }
            int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            DIR *d = fd >= 0 ? fdopendir(fd) : nullptr;
            if (d) {
                std::vector<std::string> names;
                while (const struct dirent *de = ::readdir(d)) {
                    if (strcmp(de->d_name, ".") != 0 && strcmp(de->d_name, "..") != 0)
                        names.push_back(de->d_name);
                }
                for (const std::string &n : names)
                    remove_at(::dirfd(d), n.c_str());
                closedir(d);
            } else if (fd >= 0) {
                close(fd);
            }
            unlinkat(dirfd, name, AT_REMOVEDIR);
        } else {
            unlinkat(dirfd, name, 0);
        }
    }

};

// Reads the whole file; false (without a test failure) when it cannot be opened, so that a
// test can also use it to see that a file does not exist.
inline bool read_file(const std::string &path, std::string &bytes)
{
    bytes.clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        bytes.append(buf, static_cast<size_t>(n));
    close(fd);
    return n == 0;
}

// The eight lines of a settings file as the program writes them.
inline std::string settings_text(const std::string &src, const std::string &dst,
                                 const char *subdirs = "", const char *inc_all = "",
                                 const char *keep_attr = "", const char *backup = "")
{
    return "cb_srcdir=+\ntxt_srcdir=" + src + "\ncb_dstdir=+\ntxt_dstdir=" + dst +
           "\ncb_subdirs=" + subdirs + "\ncb_inc_all=" + inc_all + "\ncb_keep_attr=" + keep_attr +
           "\ncb_backup=" + backup + "\n";
}

#endif
