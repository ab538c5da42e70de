// Small helpers for the screen tests: file-system fixtures, the prompts and
// border rows of the screen as the harness reads them, and a check that keys
// change nothing on the screen.
//
//   temp_dir t;                          // fresh directory, removed with its contents at the end
//   make_dirs(t / "src/a");              // like mkdir -p
//   write_file(t / "src/a/f", "text");   // create or truncate, exact bytes
//   std::string bytes;
//   read_file(t / "src/a/f", bytes);
//   set_mtime(t / "src/a/f", 1000000000);
//
// A failing helper records a test failure (ADD_FAILURE) and returns false, so a broken fixture
// shows as such instead of as a wrong screen.
#ifndef BRINDEL_TESTS_SCREEN_FIXTURES_H
#define BRINDEL_TESTS_SCREEN_FIXTURES_H

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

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
        if (!path_.empty())
            nftw(path_.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS);
    }
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;

    const std::string &path() const { return path_; }
    std::string operator/(const std::string &rel) const { return path_ + "/" + rel; }

private:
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

// The status-line prompts as they stand on the last row.
const char options_prompt[] = " H=Help  Space=SetOption  F6=SwitchSrcDst  F7=Report  F12=Exit";
const char report_prompt[] = " H=Help  Space=Select  A=All  N=None  S=Sort  F8=Copy  F12=Cancel";
const char help_prompt[] = " Space=ExitHelp";

// Rows of an 80-column bordered window: a row with `text` between the side borders, padded
// with blanks; the top border with a title at column `at`; the bottom border.
inline std::string boxed(const std::string &text) {
    std::string inner = text;
    if (inner.size() < 78)
        inner.append(78 - inner.size(), ' ');
    return "\xe2\x94\x82" + inner + "\xe2\x94\x82";  // U+2502 on both sides
}

inline std::string titled(const std::string &title, int at = 1) {
    std::string row = "\xe2\x94\x8c";  // U+250C
    for (int i = 1; i < at; ++i)
        row += "\xe2\x94\x80";  // U+2500
    row += title;
    for (int i = at + static_cast<int>(title.size()); i < 79; ++i)
        row += "\xe2\x94\x80";
    return row + "\xe2\x94\x90";  // U+2510
}

inline std::string bottom_border() {
    std::string row = "\xe2\x94\x94";  // U+2514
    for (int i = 1; i < 79; ++i)
        row += "\xe2\x94\x80";
    return row + "\xe2\x94\x98";  // U+2518
}

// Sends keys (or raw bytes) that must not change anything: no output at all, same screen.
inline ::testing::AssertionResult no_effect(screen &s, const std::string &keys, bool raw_bytes = false) {
    std::string before = s.text();
    std::pair<int, int> cursor = s.cursor();
    size_t written = s.raw().size();
    if (raw_bytes) {
        s.send(keys);
        if (!s.settle())
            return ::testing::AssertionFailure() << "no settle after " << keys;
    } else if (!s.keys(keys)) {
        return ::testing::AssertionFailure() << s.error();
    }
    if (s.raw().size() != written || s.text() != before || s.cursor() != cursor)
        return ::testing::AssertionFailure()
               << "\"" << keys << "\" changed the screen (" << s.raw().size() - written
               << " bytes written)\nbefore:\n" << before << "\nafter:\n" << s.dump();
    return ::testing::AssertionSuccess();
}

#endif
