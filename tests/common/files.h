// File-system helpers shared by the unit and the screen tests.
//
//   temp_dir t;                          // fresh directory, removed with its contents at the end
//   make_dirs(t / "src/a");              // like mkdir -p
//   write_file(t / "src/a/f", "text");   // create or truncate, exact bytes
//   std::string bytes;
//   read_file(t / "src/a/f", bytes);
//   set_mtime(t / "src/a/f", 1000000000);
//
// A failing helper records a test failure (ADD_FAILURE) and returns false, so a broken fixture
// shows as such instead of as a wrong result.
#ifndef BRINDEL_TESTS_COMMON_FILES_H
#define BRINDEL_TESTS_COMMON_FILES_H

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

class temp_dir {
public:
    temp_dir() {
        const char *tmp = getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/brindel-screen-XXXXXX";
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()))
            path_ = buf.data();
        else
            ADD_FAILURE() << "mkdtemp " << templ << ": " << strerror(errno);
    }
    ~temp_dir() {
        if (path_.empty())
            return;
        // A test may have left directories that their owner cannot read or search: open them
        // up first (a pass reaches one more level of them), then remove everything.
        for (int pass = 0; pass < 8; ++pass) {
            unreadable_seen() = false;
            nftw(path_.c_str(), open_up, 16, FTW_PHYS);
            if (!unreadable_seen())
                break;
        }
        nftw(path_.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS);
    }
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;

    const std::string &path() const { return path_; }
    std::string operator/(const std::string &rel) const { return path_ + "/" + rel; }

private:
    static bool &unreadable_seen() {
        static bool seen = false;
        return seen;
    }
    static int open_up(const char *p, const struct stat *st, int type, struct FTW *) {
        if (type == FTW_DNR)
            unreadable_seen() = true;
        if ((type == FTW_D || type == FTW_DNR) && (st->st_mode & 0700) != 0700)
            chmod(p, (st->st_mode & 07777) | 0700);
        return 0;
    }
    static int remove_one(const char *p, const struct stat *, int, struct FTW *) {
        remove(p);
        return 0;
    }
    std::string path_;
};

// Creates the directory and every missing parent.
inline bool make_dirs(const std::string &path) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/')
            continue;
        std::string part = path.substr(0, i);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
            ADD_FAILURE() << "mkdir " << part << ": " << strerror(errno);
            return false;
        }
    }
    return true;
}

inline bool write_file(const std::string &path, const std::string &bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    if (fd >= 0 && close(fd) != 0)
        ok = false;
    if (!ok)
        ADD_FAILURE() << "write " << path << ": " << strerror(errno);
    return ok;
}

// Reads the whole file; false (without a test failure) when it cannot be opened, so that a
// test can also use it to see that a file does not exist.
inline bool read_file(const std::string &path, std::string &bytes) {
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

// Sets modification and access time, in whole seconds; a symbolic link itself is not followed.
inline bool set_mtime(const std::string &path, time_t seconds) {
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        ADD_FAILURE() << "utimensat " << path << ": " << strerror(errno);
        return false;
    }
    return true;
}

// A regular file holding `content`, or `size` bytes, with the given modification time.
inline bool put_file(const std::string &path, const std::string &content, int64_t mtime) {
    return write_file(path, content) && set_mtime(path, static_cast<time_t>(mtime));
}
inline bool put_file(const std::string &path, int64_t size, int64_t mtime) {
    return put_file(path, std::string(static_cast<size_t>(size), 'x'), mtime);
}

// A directory and its missing parents; its time is set when mtime is not negative (set it after
// its contents).
inline bool put_dir(const std::string &path, int64_t mtime = -1) {
    return make_dirs(path) && (mtime < 0 || set_mtime(path, static_cast<time_t>(mtime)));
}

// The eight lines of a settings file as the program writes them.
inline std::string settings_text(const std::string &src, const std::string &dst,
                                 const char *subdirs = "", const char *inc_all = "",
                                 const char *keep_attr = "", const char *backup = "") {
    return "cb_srcdir=+\ntxt_srcdir=" + src + "\ncb_dstdir=+\ntxt_dstdir=" + dst +
           "\ncb_subdirs=" + subdirs + "\ncb_inc_all=" + inc_all + "\ncb_keep_attr=" + keep_attr +
           "\ncb_backup=" + backup + "\n";
}

#endif
