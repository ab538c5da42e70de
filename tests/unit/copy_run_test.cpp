// Tests of the copy command's arguments and of running one child: the real
// cp on real trees, a missing program, a chatty child, a killed child, what
// the child inherits and what is kept of its output.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "copy/run.h"
#include "tree_fixture.h"

namespace {

const int64_t T = 1600000000;

// Sets PATH for the life of the object and puts the old value back.
class path_override {
public:
    explicit path_override(const std::string &value)
    {
        const char *old = getenv("PATH");
        had_ = old != nullptr;
        if (old)
            old_ = old;
        setenv("PATH", value.c_str(), 1);
    }
    ~path_override()
    {
        if (had_)
            setenv("PATH", old_.c_str(), 1);
        else
            unsetenv("PATH");
    }

private:
    bool had_ = false;
    std::string old_;
};

bool stat_of(const std::string &path, struct stat &st)
{
    return lstat(path.c_str(), &st) == 0;
}

// Descriptors of this process, and those of them a child would inherit.
std::set<int> open_fds(bool inheritable_only)
{
    std::set<int> fds;
    DIR *d = opendir("/proc/self/fd");
    if (!d)
        return fds;
    int own = dirfd(d);
    while (const struct dirent *de = readdir(d)) {
        if (de->d_name[0] == '.')
            continue;
        int fd = atoi(de->d_name);
        if (fd == own)
            continue;
        if (inheritable_only && (fcntl(fd, F_GETFD) & FD_CLOEXEC))
            continue;
        fds.insert(fd);
    }
    closedir(d);
    return fds;
}

child_result run_sh(const std::string &script)
{
    return run_child({"sh", "-c", script});
}

TEST(CopyCommand, FlagWordFromTheTwoCheckBoxes)
{
    struct {
        bool keep_attr, backups;
        const char *word;
    } cases[] = {
        {false, false, "-dRT"},
        {false, true, "-dRbT"},
        {true, false, "-aT"},
        {true, true, "-abT"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(cp_flag_word(c.keep_attr, c.backups), c.word);
        std::vector<std::string> argv = cp_command(c.keep_attr, c.backups, "/s", "/d", "n");
        ASSERT_EQ(argv.size(), 4u);
        EXPECT_EQ(argv[0], "cp");
        EXPECT_EQ(argv[1], c.word);
    }
}

TEST(CopyCommand, PathsPassedWholeAndNeverAsOptions)
{
    struct {
        const char *src_dir, *dst_dir, *name, *src, *dst;
    } cases[] = {
        {"/s", "/d", "a b", "/s/a b", "/d/a b"},
        {"/s", "/d", "q\"uo\"te", "/s/q\"uo\"te", "/d/q\"uo\"te"},
        {"/s", "/d", "$HOME `id`; rm x", "/s/$HOME `id`; rm x", "/d/$HOME `id`; rm x"},
        {"/s", "/d", "-rf", "/s/-rf", "/d/-rf"},
        {"/s", "/d", "sub/deeper/f", "/s/sub/deeper/f", "/d/sub/deeper/f"},
        {"-src", "dst", "f", "./-src/f", "dst/f"},
        {"src", "-dst", "-f", "src/-f", "./-dst/-f"},
        {"./-src", "/d", "f", "./-src/f", "/d/f"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv = cp_command(false, false, c.src_dir, c.dst_dir, c.name);
        ASSERT_EQ(argv.size(), 4u) << c.name;
        EXPECT_EQ(argv[2], c.src) << c.name;
        EXPECT_EQ(argv[3], c.dst) << c.name;
    }
}

// Every awkward name lands under the same name in Dst and nothing else
// appears there; with the attribute box the time is kept, without it not.
TEST(CopyRun, CopiesAwkwardNamesToTheSameName)
{
    const char *names[] = {"with blank", "say \"hi\"", "$HOME", "back`tick`", "semi;colon", "-dash"};
    for (bool keep_attr : {false, true}) {
        for (const char *name : names) {
            temp_tree t;
            ASSERT_TRUE(t.dir("src"));
            ASSERT_TRUE(t.dir("dst"));
            ASSERT_TRUE(t.file(std::string("src/") + name, 1234, T));
            child_result r = run_child(cp_command(keep_attr, false, t.path("src"), t.path("dst"), name));
            ASSERT_TRUE(child_succeeded(r)) << name << ": " << failure_text("cp", r);
            EXPECT_EQ(t.readdir_order("dst"), std::vector<std::string>{name});
            struct stat st;
            ASSERT_TRUE(stat_of(t.path(std::string("dst/") + name), st)) << name;
            EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
            EXPECT_EQ(st.st_size, 1234) << name;
            EXPECT_EQ(st.st_mtime == T, keep_attr) << name;
        }
    }
}

TEST(CopyRun, RelativeDirsBeginningWithDash)
{
    temp_tree t;
    ASSERT_TRUE(t.file("-src/f", 7, T));
    ASSERT_TRUE(t.dir("-dst"));
    char old_cwd[4096];
    ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
    ASSERT_EQ(chdir(t.root().c_str()), 0);
    child_result r = run_child(cp_command(true, false, "-src", "-dst", "f"));
    ASSERT_EQ(chdir(old_cwd), 0);
    ASSERT_TRUE(child_succeeded(r)) << failure_text("cp", r);
    EXPECT_EQ(t.readdir_order("-dst"), std::vector<std::string>{"f"});
    EXPECT_EQ(t.readdir_order("-src"), std::vector<std::string>{"f"});
}

// A directory is copied whole to the destination path: created when it is
// missing, merged into when it appeared meanwhile, never copied into it.
TEST(CopyRun, DirectoryCopiedWholeToTheExactPath)
{
    for (bool dst_exists : {false, true}) {
        temp_tree t;
        ASSERT_TRUE(t.file("src/d/x", 3, T));
        ASSERT_TRUE(t.file("src/d/sub/y", 5, T));
        ASSERT_TRUE(t.dir("dst"));
        if (dst_exists) {
            ASSERT_TRUE(t.file("dst/d/old", 1, T));
        }
        for (bool keep_attr : {false, true}) {
            child_result r = run_child(cp_command(keep_attr, false, t.path("src"), t.path("dst"), "d"));
            ASSERT_TRUE(child_succeeded(r)) << failure_text("cp", r);
        }
        std::set<std::string> want = {"x", "sub"};
        if (dst_exists)
            want.insert("old");
        std::vector<std::string> got = t.readdir_order("dst/d");
        EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), want) << "existing: " << dst_exists;
        EXPECT_EQ(t.readdir_order("dst/d/sub"), std::vector<std::string>{"y"});
        EXPECT_EQ(t.readdir_order("dst"), std::vector<std::string>{"d"});
    }
}

TEST(CopyRun, FileOverSameNamedDirectoryFailsAndCreatesNothing)
{
    for (bool keep_attr : {false, true}) {
        temp_tree t;
        ASSERT_TRUE(t.file("src/x", 10, T));
        ASSERT_TRUE(t.dir("dst/x"));
        child_result r = run_child(cp_command(keep_attr, false, t.path("src"), t.path("dst"), "x"));
        EXPECT_EQ(r.end, CHILD_EXITED);
        EXPECT_NE(r.status, 0);
        EXPECT_FALSE(child_succeeded(r));
        EXPECT_EQ(r.first_line.rfind("cp: ", 0), 0u) << r.first_line;
        EXPECT_NE(r.first_line.find(t.path("dst/x")), std::string::npos) << r.first_line;
        EXPECT_EQ(failure_text("cp", r), r.first_line);
        EXPECT_TRUE(t.readdir_order("dst/x").empty());
    }
}

TEST(CopyRun, BackupOfAReplacedFile)
{
    temp_tree t;
    ASSERT_TRUE(t.file("src/f", 20, T + 10));
    ASSERT_TRUE(t.file("dst/f", 10, T));
    setenv("VERSION_CONTROL", "simple", 1);
    setenv("SIMPLE_BACKUP_SUFFIX", ".bak", 1);
    child_result r = run_child(cp_command(true, true, t.path("src"), t.path("dst"), "f"));
    unsetenv("VERSION_CONTROL");
    unsetenv("SIMPLE_BACKUP_SUFFIX");
    ASSERT_TRUE(child_succeeded(r)) << failure_text("cp", r);
    struct stat st;
    ASSERT_TRUE(stat_of(t.path("dst/f"), st));
    EXPECT_EQ(st.st_size, 20);
    ASSERT_TRUE(stat_of(t.path("dst/f.bak"), st));
    EXPECT_EQ(st.st_size, 10);
}

TEST(CopyRun, ProgramThatCannotBeStarted)
{
    temp_tree t;
    ASSERT_TRUE(t.dir("empty"));
    ASSERT_TRUE(t.file("bin/cp", 10, T));  // there, but not executable
    ASSERT_TRUE(t.chmod("bin/cp", 0644));
    struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {t.path("empty"), "cp: not found"},
        {t.path("bin"), "cp: Permission denied"},
    };
    for (const auto &c : cases) {
        path_override p(c.path);
        child_result r = run_child(cp_command(false, false, "/s", "/d", "n"));
        EXPECT_EQ(r.end, CHILD_NOT_STARTED) << c.path;
        EXPECT_EQ(r.reason, c.reason);
        EXPECT_EQ(failure_text("cp", r), c.reason);
        EXPECT_FALSE(child_succeeded(r));
    }
}

// Far more than a pipe holds: the child must not block on it.
TEST(CopyRun, ChildWritingOneMegabyteToStandardError)
{
    child_result r = run_sh("yes 'cp: noisy line' | head -c 1048576 >&2; exit 3");
    EXPECT_EQ(r.end, CHILD_EXITED);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.first_line, "cp: noisy line");
}

TEST(CopyRun, ChildKilledBySignal)
{
    child_result r = run_sh("kill -9 $$");
    EXPECT_EQ(r.end, CHILD_KILLED);
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(failure_text("sh", r), "sh: killed by signal 9");

    r = run_sh("echo 'half done' >&2; kill -TERM $$");
    EXPECT_EQ(r.end, CHILD_KILLED);
    EXPECT_EQ(r.status, 15);
    EXPECT_EQ(failure_text("sh", r), "half done");
}

TEST(CopyRun, FirstLineOfTheOutput)
{
    struct {
        const char *script;
        int status;
        const char *first_line;
        const char *failure;
    } cases[] = {
        {"echo 'cp: first' >&2; echo 'cp: second' >&2; exit 1", 1, "cp: first", "cp: first"},
        {"printf '\\n   \\n\\tcp: after blanks\\nlater\\n' >&2; exit 1", 1, "\tcp: after blanks",
         "\tcp: after blanks"},
        {"echo out; echo err >&2; exit 2", 2, "out", "out"},
        {"printf 'no newline' >&2; exit 1", 1, "no newline", "no newline"},
        {"exit 4", 4, "", "sh: exited with status 4"},
        {"echo fine", 0, "fine", nullptr},
    };
    for (const auto &c : cases) {
        child_result r = run_sh(c.script);
        EXPECT_EQ(r.end, CHILD_EXITED) << c.script;
        EXPECT_EQ(r.status, c.status) << c.script;
        EXPECT_EQ(r.first_line, c.first_line) << c.script;
        EXPECT_EQ(child_succeeded(r), c.failure == nullptr) << c.script;
        if (c.failure) {
            EXPECT_EQ(failure_text("sh", r), c.failure) << c.script;
        }
    }
}

// The child reads /dev/null, writes into one pipe, holds no other
// descriptor of this process than those it would inherit anyway, and this
// process keeps none of the run's descriptors afterwards.
TEST(CopyRun, ChildInheritsOnlyItsThreeStandardDescriptors)
{
    std::set<int> before = open_fds(false);
    std::string expected = "fds:";
    for (int fd : open_fds(true))
        if (fd > 2 && fd < 64)
            expected += " " + std::to_string(fd);

    child_result r = run_sh("printf 'fds:'; n=3; while [ $n -lt 64 ]; do "
                            "[ -e /proc/$$/fd/$n ] && printf ' %s' $n; n=$((n+1)); done; echo");
    EXPECT_EQ(r.first_line, expected);

    // Whatever this process reads from, the child reads /dev/null.
    int saved_in = dup(0);
    int keyboard[2];
    ASSERT_EQ(pipe(keyboard), 0);
    dup2(keyboard[0], 0);
    r = run_sh("readlink /proc/$$/fd/0");
    dup2(saved_in, 0);
    close(saved_in);
    close(keyboard[0]);
    close(keyboard[1]);
    EXPECT_EQ(r.first_line, "/dev/null");
    r = run_sh("a=$(readlink /proc/$$/fd/1); b=$(readlink /proc/$$/fd/2); "
               "case $a in pipe:*) [ \"$a\" = \"$b\" ] && echo same pipe;; *) echo $a $b;; esac");
    EXPECT_EQ(r.first_line, "same pipe");
    r = run_sh("cat; echo read to the end");
    EXPECT_EQ(r.first_line, "read to the end");

    EXPECT_EQ(open_fds(false), before);
}

// Signals this process ignores or blocks start at their defaults in the child.
TEST(CopyRun, ChildStartsWithDefaultSignals)
{
    struct sigaction ign = {}, old_int = {};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ign, &old_int);
    sigset_t block, old_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    sigprocmask(SIG_BLOCK, &block, &old_mask);

    child_result r = run_sh("kill -INT $$; echo survived");
    EXPECT_EQ(r.end, CHILD_KILLED);
    EXPECT_EQ(r.status, SIGINT);
    r = run_sh("kill -TERM $$; echo survived");
    EXPECT_EQ(r.end, CHILD_KILLED);
    EXPECT_EQ(r.status, SIGTERM);

    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    sigaction(SIGINT, &old_int, nullptr);
}

}  // namespace
