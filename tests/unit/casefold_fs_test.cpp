// Tests of the case-insensitive test file system and its mount fixture: two spellings of a name
// are one backing file, directories are found in any case, and the real cp copies trees into it
// whole, with backups and with destinations removed first.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/owners.h"
#include "common/casefold_mount.h"
#include "common/files.h"

extern char **environ;

namespace {

const int64_t T = 1600000000;

// Runs the system's cp with `args`; its wait status, or -1 when it cannot be started.
int run_cp(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>("cp"));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, "cp", nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = -1;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// What each item below `dir` is, by its path below it: kind and content or link target, and
// with `attrs` also mode, owner and modification time.
void describe_tree(const std::string &dir, const std::string &rel, bool attrs,
                   std::map<std::string, std::string> &out)
{
    for (const std::string &name : names_in(rel.empty() ? dir : dir + "/" + rel)) {
        const std::string item = rel.empty() ? name : rel + "/" + name;
        const std::string full = dir + "/" + item;
        struct stat st;
        if (lstat(full.c_str(), &st) != 0) {
            ADD_FAILURE() << "lstat " << full << ": " << strerror(errno);
            continue;
        }
        std::string what;
        if (S_ISDIR(st.st_mode)) {
            what = "dir";
            describe_tree(dir, item, attrs, out);
        } else if (S_ISLNK(st.st_mode)) {
            std::vector<char> buf(4096);
            const ssize_t n = readlink(full.c_str(), buf.data(), buf.size());
            what = "link " + std::string(buf.data(), n > 0 ? static_cast<size_t>(n) : 0);
        } else {
            std::string bytes;
            EXPECT_TRUE(read_file(full, bytes)) << full;
            what = "file " + bytes;
        }
        if (attrs) {
            what += " mode " + std::to_string(st.st_mode & 07777) + " owner " +
                    std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " mtime " +
                    std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
        }
        out[item] = what;
    }
}

std::map<std::string, std::string> tree_of(const std::string &dir, bool attrs)
{
    std::map<std::string, std::string> out;
    describe_tree(dir, "", attrs, out);
    return out;
}

TEST(CasefoldFs, TwoSpellingsAreOneBackingFile)
{
    casefold_mount m;
    if (m.path().empty())
        GTEST_SKIP() << m.why();
    const tree_at mount(m.path());

    ASSERT_TRUE(mount.write("README", "first"));
    ASSERT_TRUE(mount.write("readme", "second"));
    EXPECT_EQ(names_in(m.backing()), std::vector<std::string>{"README"});
    std::string bytes;
    EXPECT_TRUE(read_file(m.backing() + "/README", bytes));
    EXPECT_EQ(bytes, "second");
    EXPECT_TRUE(read_file(m.path() + "/ReadMe", bytes));
    EXPECT_EQ(bytes, "second");

    // Two writers at once, each through its own spelling, write into the same file.
    {
        fd_owner one(open((m.path() + "/Notes.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        ASSERT_TRUE(one) << strerror(errno);
        fd_owner two(open((m.path() + "/NOTES.TXT").c_str(), O_WRONLY | O_CLOEXEC));
        ASSERT_TRUE(two) << strerror(errno);
        EXPECT_EQ(pwrite(one.get(), "aaaa", 4, 0), 4);
        EXPECT_EQ(pwrite(two.get(), "bb", 2, 2), 2);
    }
    EXPECT_EQ(name_set(m.backing()), (std::set<std::string>{"README", "Notes.txt"}));
    EXPECT_TRUE(read_file(m.backing() + "/Notes.txt", bytes));
    EXPECT_EQ(bytes, "aabb");

    // A name that matches nothing is created as given, even beside a near match.
    ASSERT_TRUE(mount.write("README~", "backup"));
    EXPECT_EQ(name_set(m.backing()), (std::set<std::string>{"README", "README~", "Notes.txt"}));
}

TEST(CasefoldFs, DirectoriesFoundInAnyCase)
{
    casefold_mount m;
    if (m.path().empty())
        GTEST_SKIP() << m.why();
    const tree_at mount(m.path());

    ASSERT_EQ(mkdir((m.path() + "/Photos").c_str(), 0755), 0) << strerror(errno);
    struct stat st;
    ASSERT_EQ(stat((m.path() + "/photos").c_str(), &st), 0) << strerror(errno);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(mkdir((m.path() + "/PHOTOS").c_str(), 0755), -1);
    EXPECT_EQ(errno, EEXIST);

    ASSERT_TRUE(mount.write("photos/Cat.jpg", "meow"));
    EXPECT_EQ(names_in(m.backing() + "/Photos"), std::vector<std::string>{"Cat.jpg"});
    EXPECT_EQ(names_in(m.path() + "/PHOTOS"), std::vector<std::string>{"Cat.jpg"});

    // A rename that only changes the case keeps the item and takes the new spelling.
    ASSERT_EQ(rename((m.path() + "/photos").c_str(), (m.path() + "/PHOTOS").c_str()), 0)
        << strerror(errno);
    EXPECT_EQ(names_in(m.backing()), std::vector<std::string>{"PHOTOS"});

    EXPECT_EQ(unlink((m.path() + "/Photos/CAT.JPG").c_str()), 0) << strerror(errno);
    EXPECT_EQ(rmdir((m.path() + "/photos").c_str()), 0) << strerror(errno);
    EXPECT_TRUE(names_in(m.backing()).empty());
}

TEST(CasefoldFs, CpCopiesTreesThroughTheMount)
{
    casefold_mount m;
    if (m.path().empty())
        GTEST_SKIP() << m.why();

    temp_tree t;
    ASSERT_TRUE(t.write("src/a.txt", "alpha", T, 123456789));
    ASSERT_TRUE(t.chmod("src/a.txt", 0600));
    ASSERT_TRUE(t.write("src/sub/b.txt", "beta", T + 1));
    ASSERT_TRUE(t.write("src/sub/deep/c", "gamma", T + 2));
    ASSERT_TRUE(t.symlink("src/link", "a.txt"));
    ASSERT_TRUE(t.symlink("src/sub/dangling", "nowhere"));
    if (geteuid() == 0) {
        ASSERT_TRUE(t.owner_mode("src/sub/b.txt", 65534, 65534, 0640));
    }
    ASSERT_TRUE(t.dir("src/sub/deep", T + 3));
    ASSERT_TRUE(t.dir("src/sub", T + 4));
    ASSERT_TRUE(t.dir("src", T + 5));
    const std::map<std::string, std::string> first = tree_of(t / "src", false);

    struct copy_case {
        const char *dst;
        std::vector<std::string> flags;
        bool attrs;     // modes, owners and times are kept
        bool backups;   // a second copy over the first leaves NAME~ of each replaced item
    };
    const std::vector<copy_case> cases = {
        {"plain", {"-dRT"}, false, false},
        {"archive", {"-aT"}, true, false},
        {"backup", {"-dRbT"}, false, true},
        {"removed", {"-dRT", "--remove-destination"}, false, false},
    };
    for (const copy_case &c : cases) {
        SCOPED_TRACE(c.dst);
        const std::string dst = m.path() + "/" + c.dst;
        std::vector<std::string> args = c.flags;
        args.push_back(t / "src");
        args.push_back(dst);
        ASSERT_EQ(run_cp(args), 0);
        EXPECT_EQ(tree_of(m.backing() + "/" + c.dst, c.attrs), tree_of(t / "src", c.attrs));
    }

    // The second copy replaces every file and link of the first.
    ASSERT_TRUE(t.write("src/a.txt", "alpha, again", T + 10));
    ASSERT_TRUE(t.write("src/sub/deep/c", "gamma, again", T + 11));
    ASSERT_EQ(unlink((t / "src/link").c_str()), 0);
    ASSERT_TRUE(t.symlink("src/link", "sub/b.txt"));
    for (const copy_case &c : cases) {
        SCOPED_TRACE(std::string(c.dst) + ", second copy");
        std::vector<std::string> args = c.flags;
        args.push_back(t / "src");
        args.push_back(m.path() + "/" + c.dst);
        ASSERT_EQ(run_cp(args), 0);
        std::map<std::string, std::string> want = tree_of(t / "src", c.attrs);
        if (c.backups) {
            for (const auto &item : first) {
                if (item.second != "dir")
                    want[item.first + "~"] = item.second;
            }
        }
        EXPECT_EQ(tree_of(m.backing() + "/" + c.dst, c.attrs), want);
    }
}

}  // namespace
