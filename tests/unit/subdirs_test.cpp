// Tests of the directory browser's engine side: the ".." and join rules, the
// path limit, and reading the subdirectories of real directories.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/entries.h"
#include "common/files.h"
#include "engine/subdirs.h"

namespace {

// open_browsed_dir and fill_subdir_list in one, as the browser reads a
// directory: returns 1 when `dir` was opened and read (`error` is then 0, or
// the errno of a read that failed partway), 0 when it could not be opened
// (the list is then empty, `error` says why).
int open_and_fill(entry_list &list, const std::string &dir, int &error)
{
    dir_handle handle = open_browsed_dir(dir, error);
    if (!handle) {
        clear_entries(list);
        return 0;
    }
    fill_subdir_list(list, handle.get(), error);
    return 1;
}

// A path that names `dir` and is exactly `length` characters long: the
// system takes any run of "/" as one.
std::string padded(const std::string &dir, size_t length)
{
    return dir + std::string(length - dir.size(), '/');
}

TEST(BrowserPaths, ParentPath)
{
    struct {
        const char *dir;
        const char *parent;
    } cases[] = {
        {"/usr/local", "/usr"},
        {"/usr", "/"},
        {"/", "/"},
        {"/tmp/", "/tmp"},     // only the trailing "/" goes
        {"src", "/"},          // a relative path without "/" after its first character
        {"src/lib", "src"},
        {"", "/"},
        {"a", "/"},
        {"//", "/"},
        {"/a//b", "/a/"},      // one "/" removed, the next one kept
        {"a/", "a"},
        {"/usr/local/lib", "/usr/local"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parent_path(c.dir), c.parent) << "dir \"" << c.dir << "\"";
}

TEST(BrowserPaths, ChildPath)
{
    struct {
        const char *dir;
        const char *name;
        const char *path;
    } cases[] = {
        {"/", "usr", "/usr"},
        {"/usr", "local", "/usr/local"},
        {"/tmp/", "a", "/tmp//a"},
        {"src", "lib", "src/lib"},
        {"/usr", "..", "/usr/.."},
        {"/usr", "50% off", "/usr/50% off"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(child_path(c.dir, c.name), c.path) << c.dir << " + " << c.name;
}

TEST(BrowserPaths, PathLimit)
{
    temp_tree t;
    ASSERT_TRUE(t.dir("d/inner"));
    const std::string dir = t.path("d");
    const size_t limit = PATH_MAX;

    // The longest path the system takes is used unchanged.
    std::string longest = padded(dir, limit - 1);
    EXPECT_TRUE(path_fits(longest));
    entry_list list;
    int error = -1;
    EXPECT_EQ(open_and_fill(list, longest, error), 1);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(names_of(list.entries), (std::vector<std::string>{"..", "inner"}));

    // One more character is refused, although the directory exists.
    std::string too_long = padded(dir, limit);
    EXPECT_FALSE(path_fits(too_long));
    EXPECT_EQ(open_and_fill(list, too_long, error), 0);
    EXPECT_EQ(error, ENAMETOOLONG);
    EXPECT_TRUE(list.entries.empty());
}

// ---------------------------------------------------------------------------
// Listing

TEST(ReadSubdirs, OrderKindsAndLinks)
{
    temp_tree t;
    for (const char *d : {"top/ lead", "top/-dash", "top/0digit", "top/Zcap", "top/alpha",
                          "top/.hidden", "top/50% off", "outside"})
        ASSERT_TRUE(t.dir(d));
    ASSERT_TRUE(t.file("top/file.txt", 3, 1600000000));
    ASSERT_TRUE(t.file("top/.hiddenfile", 0, 1600000000));
    ASSERT_TRUE(t.fifo("top/pipe", 1600000000));
    ASSERT_TRUE(t.symlink("top/linkdir", t.path("outside")));
    ASSERT_TRUE(t.symlink("top/linkrel", "alpha"));
    ASSERT_TRUE(t.symlink("top/linkfile", "file.txt"));
    ASSERT_TRUE(t.symlink("top/broken", "missing"));
    ASSERT_TRUE(t.symlink("top/loop", "loop"));

    entry_list list;
    int error = -1;
    ASSERT_EQ(open_and_fill(list, t.path("top"), error), 1);
    EXPECT_EQ(names_of(list.entries),
              (std::vector<std::string>{" lead", "-dash", "..", ".hidden", "0digit", "50% off",
                                        "Zcap", "alpha", "linkdir", "linkrel"}));
    for (const list_entry &e : list.entries) {
        EXPECT_TRUE(S_ISDIR(e.src_stat.mode)) << e.name;
        EXPECT_EQ(e.diff_code, DIFF_NONE) << e.name;
        EXPECT_EQ(e.selected, 0) << e.name;
        EXPECT_EQ(e.dst_stat.mode, 0u) << e.name;
    }
    // A link is listed with the status of the directory it leads to.
    struct stat outside;
    ASSERT_EQ(stat(t.path("outside").c_str(), &outside), 0);
    EXPECT_EQ(list.entries[8].src_stat.mtime, static_cast<int64_t>(outside.st_mtime));
}

TEST(ReadSubdirs, OnlyDotDot)
{
    temp_tree t;
    ASSERT_TRUE(t.file("empty/a file", 1, 1600000000));
    entry_list list;
    int error = -1;
    ASSERT_EQ(open_and_fill(list, t.path("empty"), error), 1);
    EXPECT_EQ(names_of(list.entries), (std::vector<std::string>{".."}));
}

TEST(ReadSubdirs, ReplacesTheListAndResetsThePosition)
{
    temp_tree t;
    ASSERT_TRUE(t.dir("a/b"));
    entry_list list;
    list.entries.resize(3);
    list.entries[0].name = "old report entry";
    list.entries[0].diff_code = DIFF_FILE_NOT_IN_DST;
    list.cursor_index = 2;
    list.top_index = 1;
    int error = -1;
    dir_handle dir = open_browsed_dir(t.path("a"), error);
    ASSERT_TRUE(dir);
    int read_error = -1;
    EXPECT_EQ(fill_subdir_list(list, dir.get(), read_error), 2);
    EXPECT_EQ(read_error, 0);
    EXPECT_EQ(names_of(list.entries), (std::vector<std::string>{"..", "b"}));
    EXPECT_EQ(list.cursor_index, 0);
    EXPECT_EQ(list.top_index, 0);
}

TEST(ReadSubdirs, CannotOpen)
{
    temp_tree t;
    ASSERT_TRUE(t.file("plain", 1, 1600000000));
    struct {
        const char *rel;
        int error;
    } cases[] = {
        {"missing", ENOENT},
        {"plain", ENOTDIR},
    };
    for (const auto &c : cases) {
        entry_list list;
        list.entries.resize(1);
        int error = 0;
        EXPECT_EQ(open_and_fill(list, t.path(c.rel), error), 0) << c.rel;
        EXPECT_EQ(error, c.error) << c.rel;
        EXPECT_TRUE(list.entries.empty()) << c.rel;
    }
}

// More than ten thousand subdirectories are all listed, ".." first, then in byte order: the
// one large listing of the tests (the browser's screen test needs only a few screens of it).
TEST(ReadSubdirs, ManySubdirectoriesListedWhole)
{
    temp_tree t;
    ASSERT_TRUE(t.dir("many"));
    const int count = 12000;
    int fd = open(t.path("many").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(mkdirat(fd, ("d" + std::to_string(i)).c_str(), 0755), 0) << i;
    close(fd);

    entry_list list;
    int error = -1;
    ASSERT_EQ(open_and_fill(list, t.path("many"), error), 1);
    ASSERT_EQ(entry_count(list), count + 1);
    EXPECT_EQ(list.entries[0].name, "..");
    for (int i = 1; i < count; ++i)
        ASSERT_LT(list.entries[i].name, list.entries[i + 1].name) << i;
    EXPECT_EQ(list.entries[1].name, "d0");
    EXPECT_EQ(list.entries[count].name, "d9999");
}

// A read of the directory that fails partway is told, and what came before it is listed. No
// file system fails a read partway on demand, so the failure is injected: after the first read
// has filled the stream's buffer, its descriptor is replaced by an O_PATH one of the same
// directory, on which the names still take their status but the next read fails (EBADF).
TEST(ReadSubdirs, ReadFailingPartwayIsTold)
{
    temp_tree t;
    ASSERT_TRUE(t.dir("many"));
    const int count = 600;  // names of 200 characters: several reads' worth
    int fd = open(t.path("many").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(mkdirat(fd, (std::to_string(1000 + i) + std::string(196, 'n')).c_str(), 0755), 0);

    int error = -1;
    dir_handle dir = open_browsed_dir(t.path("many"), error);
    ASSERT_TRUE(dir);
    errno = 0;
    ASSERT_NE(readdir(dir.get()), nullptr);
    ASSERT_EQ(dup2(fd, dirfd(dir.get())), dirfd(dir.get()));
    close(fd);

    entry_list list;
    int read_error = 0;
    int listed = fill_subdir_list(list, dir.get(), read_error);
    EXPECT_EQ(read_error, EBADF);
    EXPECT_GT(listed, 10);     // the rest of the first read's names
    EXPECT_LT(listed, count);  // and nothing after the failure
    EXPECT_EQ(entry_count(list), listed);
}

}  // namespace
