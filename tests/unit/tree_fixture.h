// Builds small directory trees under a fresh temporary root for the unit
// tests, with exact modification times. Every operation walks the relative
// path one component at a time with *at calls, so trees whose full paths are
// longer than PATH_MAX can be built and removed too. A failing operation
// records a test failure and returns false.
#ifndef BRINDEL_TESTS_TREE_FIXTURE_H
#define BRINDEL_TESTS_TREE_FIXTURE_H

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

class temp_tree {
public:
    temp_tree()
    {
        const char *tmp = getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/brindel-test-XXXXXX";
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()))
            root_ = buf.data();
        else
            ADD_FAILURE() << "mkdtemp " << templ << ": " << strerror(errno);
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

    const std::string &root() const { return root_; }
    std::string path(const std::string &rel) const { return root_ + "/" + rel; }

    // Creates the directory and any missing parents; with mtime >= 0 sets
    // its modification time (do that after its contents are in place).
    bool dir(const std::string &rel, int64_t mtime = -1, long nsec = 0)
    {
        int fd = walk(rel, true);
        if (fd < 0)
            return false;
        close(fd);
        return mtime < 0 || set_time(rel, mtime, nsec);
    }

    // Creates a regular file of `size` bytes (sparse) with the given
    // modification time; missing parents are created.
    bool file(const std::string &rel, int64_t size, int64_t mtime, long nsec = 0)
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

    bool symlink(const std::string &rel, const std::string &target)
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

    bool fifo(const std::string &rel, int64_t mtime, long nsec = 0)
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
    bool set_time(const std::string &rel, int64_t mtime, long nsec = 0)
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
    bool owner_mode(const std::string &rel, uid_t uid, gid_t gid, mode_t mode)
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

    bool chmod(const std::string &rel, mode_t mode)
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

    // Names of a directory in the order readdir yields them, "." and ".."
    // left out.
    std::vector<std::string> readdir_order(const std::string &rel) const
    {
        std::vector<std::string> names;
        int fd = walk(rel, false);
        if (fd < 0)
            return names;
        int rfd = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        DIR *d = rfd >= 0 ? fdopendir(rfd) : nullptr;
        if (!d) {
            if (rfd >= 0)
                close(rfd);
            ADD_FAILURE() << "opendir " << rel << ": " << strerror(errno);
            return names;
        }
        while (const struct dirent *de = ::readdir(d)) {
            if (strcmp(de->d_name, ".") != 0 && strcmp(de->d_name, "..") != 0)
                names.push_back(de->d_name);
        }
        closedir(d);
        return names;
    }

private:
    // An O_PATH handle of the directory `rel` below the root ("" is the
    // root), creating missing components when `create` is set.
    int walk(const std::string &rel, bool create) const
    {
        int fd = open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            ADD_FAILURE() << "open root " << root_ << ": " << strerror(errno);
            return -1;
        }
        size_t pos = 0;
        while (pos < rel.size()) {
            size_t end = rel.find('/', pos);
            if (end == std::string::npos)
                end = rel.size();
            std::string part = rel.substr(pos, end - pos);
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

    int parent_of(const std::string &rel, std::string &leaf, bool create) const
    {
        size_t slash = rel.rfind('/');
        leaf = slash == std::string::npos ? rel : rel.substr(slash + 1);
        return walk(slash == std::string::npos ? std::string() : rel.substr(0, slash), create);
    }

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

    std::string root_;
};

#endif
