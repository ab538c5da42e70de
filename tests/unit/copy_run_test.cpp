// Tests of the copy command's arguments and of running one child: the real
// cp on real trees, a missing program, a chatty child, a killed child, what
// the child inherits and what is kept of its output.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/child.h"
#include "common/files.h"
#include "copy/children.h"
#include "copy/cp_args.h"
#include "copy/series.h"

namespace {

const int64_t T = 1600000000;

bool stat_of(const std::string &path, struct stat &st)
{
    return lstat(path.c_str(), &st) == 0;
}

child_result run_sh(const std::string &script)
{
    return run_child({"sh", "-c", script});
}

// Runs count children with argv_of(i) as each one's argument vector.
children_run run_list(size_t count, int at_once,
                      const std::function<std::vector<std::string>(size_t)> &argv_of,
                      const std::function<void(size_t)> &running = nullptr,
                      std::chrono::nanoseconds pace = std::chrono::nanoseconds::zero())
{
    child_hooks hooks;
    hooks.prepare = [&](size_t i, std::vector<std::string> &argv) {
        argv = argv_of(i);
        return child_turn::run;
    };
    hooks.running = running;
    hooks.pace = pace;
    return run_children(count, at_once, hooks);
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
            EXPECT_EQ(t.names("dst"), std::vector<std::string>{name});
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
    EXPECT_EQ(t.names("-dst"), std::vector<std::string>{"f"});
    EXPECT_EQ(t.names("-src"), std::vector<std::string>{"f"});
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
        std::vector<std::string> got = t.names("dst/d");
        EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), want) << "existing: " << dst_exists;
        EXPECT_EQ(t.names("dst/d/sub"), std::vector<std::string>{"y"});
        EXPECT_EQ(t.names("dst"), std::vector<std::string>{"d"});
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
        EXPECT_TRUE(t.names("dst/x").empty());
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

// The destination path that is a symbolic link, and only that, gets
// --remove-destination; a link above it is followed.
TEST(CopyCommand, LinkAtTheDestinationIsReplaced)
{
    temp_tree t;
    ASSERT_TRUE(t.file("real/f", 1, T));
    ASSERT_TRUE(t.symlink("alias", "real"));
    ASSERT_TRUE(t.symlink("link", "real/f"));
    ASSERT_TRUE(t.symlink("dangling", "nowhere"));
    const std::string d = t.root();
    struct {
        const char *name;
        bool replaced;
    } cases[] = {{"link", true}, {"dangling", true}, {"alias/f", false}, {"real/f", false},
                 {"missing", false}, {"alias", true}};
    for (const auto &c : cases) {
        std::vector<std::string> plain = cp_command(false, true, "/s", d, c.name);
        std::vector<std::string> now = cp_command_now(false, true, "/s", d, c.name);
        if (c.replaced)
            plain.insert(plain.begin() + 2, "--remove-destination");
        EXPECT_EQ(now, plain) << c.name;
    }
}

// Children start in list order, up to the number asked for at once: three
// that each wait for all three to be running only succeed side by side.
TEST(CopyRun, SeveralChildrenAtOnceInOrder)
{
    temp_tree t;
    ASSERT_TRUE(t.dir("here"));
    const std::string here = t.path("here");
    std::vector<size_t> asked;
    auto argv_of = [&](size_t i) {
        asked.push_back(i);
        return std::vector<std::string>{
            "sh", "-c",
            "touch \"$1/$2\"; n=0; while [ $(ls \"$1\" | wc -l) -lt 3 ]; do "
            "n=$((n+1)); [ $n -gt 500 ] && exit 9; sleep 0.01; done; echo \"child $2\"; exit $2",
            "sh", here, std::to_string(i)};
    };
    std::vector<child_result> r = run_list(3, 3, argv_of).results;
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(asked, (std::vector<size_t>{0, 1, 2}));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(r[i].end, CHILD_EXITED);
        EXPECT_EQ(r[i].status, i) << "child " << i << " did not meet the others";
        EXPECT_EQ(r[i].first_line, "child " + std::to_string(i));
    }

    // One at a time, the first never sees the others: it gives up, and its
    // failure stays with its index.
    ASSERT_TRUE(t.dir("alone"));
    std::vector<child_result> one =
        run_list(2, 1, [&](size_t i) {
            return std::vector<std::string>{
                "sh", "-c", i == 0 ? "[ -e \"$1/second\" ] && exit 0; exit 7" : "touch \"$1/second\"",
                "sh", t.path("alone")};
        }).results;
    EXPECT_EQ(one[0].status, 7);
    EXPECT_TRUE(child_succeeded(one[1]));
}

// The child named is the oldest still running, at most once per interval,
// and one left out is named once the interval is over: a slow first child
// stays named while quicker ones after it come and go.
TEST(CopyRun, OldestRunningNamedAtAPace)
{
    auto quick_then_slow = [](size_t i) {
        return std::vector<std::string>{"sh", "-c", i == 2 ? "sleep 1" : "true"};
    };
    std::vector<size_t> shown;
    auto show = [&](size_t i) { shown.push_back(i); };
    run_list(3, 1, quick_then_slow, show);
    EXPECT_EQ(shown, (std::vector<size_t>{0, 1, 2}));

    shown.clear();
    run_list(3, 3, quick_then_slow, show, std::chrono::milliseconds(100));
    EXPECT_EQ(shown, (std::vector<size_t>{0, 2}));

    shown.clear();
    run_list(3, 3, quick_then_slow, show, std::chrono::hours(1));
    EXPECT_EQ(shown, std::vector<size_t>{0});

    shown.clear();
    run_list(
        4, 4,
        [](size_t i) { return std::vector<std::string>{"sh", "-c", i == 0 ? "sleep 0.5" : "true"}; },
        show);
    EXPECT_EQ(shown, std::vector<size_t>{0});
}

// A first line of megabytes without a line feed keeps only its two ends,
// cut between whole characters.
TEST(CopyRun, LongFirstLineKeepsItsEnds)
{
    struct {
        const char *unit;  // repeated to make the line
        size_t keep;
    } cases[] = {{"a", 100}, {"\xc3\xa9", 101}, {"\xe2\x82\xac", 100}};
    for (const auto &c : cases) {
        std::string script = "yes '" + std::string(c.unit) + "' | tr -d '\\n' | head -c 1048572; "
                             "printf \"': Permission denied\\nsecond line\\n\"; exit 1";
        child_result r = run_child({"sh", "-c", script}, c.keep);
        const std::string &line = r.first_line;
        ASSERT_LE(line.size(), 2 * c.keep + 3) << c.unit;
        size_t dots = line.find("...");
        ASSERT_NE(dots, std::string::npos) << line;
        const std::string unit = c.unit;
        std::string head = line.substr(0, dots), tail = line.substr(dots + 3);
        EXPECT_GT(head.size() + unit.size(), c.keep);
        EXPECT_EQ(head.size() % unit.size(), 0u);
        EXPECT_EQ(head.find_first_not_of(unit), std::string::npos);
        const std::string reason = "': Permission denied";
        ASSERT_GE(tail.size(), reason.size());
        EXPECT_EQ(tail.substr(tail.size() - reason.size()), reason);
        std::string before = tail.substr(0, tail.size() - reason.size());
        EXPECT_EQ(before.size() % unit.size(), 0u) << c.unit;
        EXPECT_EQ(before.find_first_not_of(unit), std::string::npos);
        EXPECT_GT(tail.size() + unit.size(), c.keep);
    }
}

// --- Copies of a whole series -----------------------------------------------

// Everything under `dir`: path, type, mode, time (seconds), size, content or link target.
void describe(const std::string &dir, const std::string &rel, bool times,
              std::map<std::string, std::string> &out)
{
    for (const std::string &n : names_in(dir + "/" + rel)) {
        std::string r = rel.empty() ? n : rel + "/" + n;
        std::string full = dir + "/" + r;
        struct stat st;
        if (lstat(full.c_str(), &st) != 0)
            continue;
        std::ostringstream what;
        what << std::oct << st.st_mode << std::dec;
        if (times && !S_ISDIR(st.st_mode))  // a directory gets the time of what is copied into it
            what << " " << st.st_mtime;
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            ssize_t len = readlink(full.c_str(), target, sizeof target);
            what << " -> " << std::string(target, len > 0 ? static_cast<size_t>(len) : 0);
        } else if (S_ISREG(st.st_mode)) {
            std::ifstream in(full, std::ios::binary);
            what << " " << std::string(std::istreambuf_iterator<char>(in), {});
        }
        out[r] = what.str();
        if (S_ISDIR(st.st_mode))
            describe(dir, r, times, out);
    }
}

// Many copies at once leave exactly the Dst tree that copies one at a time
// leave, and the same count and first failure: every difference code, a
// link at the destination, one Dst item reached twice, and failures.
TEST(CopyEntries, AtOnceAsOneAtATime)
{
    temp_tree t;
    std::vector<std::string> names;
    const std::string s = t.path("src");
    ASSERT_TRUE(t.dir("src/sub"));
    ASSERT_TRUE(t.dir("base/sub"));
    for (int i = 0; i < 30; ++i) {
        std::string n = "sub/f" + std::to_string(i);
        t.write("src/" + n, "src " + std::to_string(i), T + i);
        names.push_back(n);  // code 1
    }
    t.write("src/older", "newer in src", T + 10);
    t.write("base/older", "old", T);  // code 2
    t.write("src/newer", "older in src", T);
    t.write("base/newer", "new", T + 10);  // code 3
    t.write("src/bigger", "bigger", T);
    t.write("base/bigger", "big", T);  // code 4
    t.write("src/smaller", "s", T);
    t.write("base/smaller", "smaller", T);  // code 5
    ASSERT_TRUE(t.dir("src/tree/deep"));
    t.write("src/tree/deep/x", "x", T);  // code 6
    t.write("src/linked", "through no link", T);
    t.write("outside", "outside", T);
    ASSERT_TRUE(t.symlink("base/linked", "../outside"));  // replaced, never written through
    ASSERT_TRUE(t.dir("src/clash"));
    t.write("src/clash/c", "c", T);
    t.write("base/clash", "a file in the way", T);  // fails: directory over a file
    t.write("src/intodir", "f", T);
    ASSERT_TRUE(t.dir("base/intodir"));  // fails: file over a directory
    // Dst's alias is sub; Src's alias/f3 is another file than sub/f3: one Dst
    // item, two Src items. sub/f3 listed twice is one Src item too.
    ASSERT_TRUE(t.symlink("base/alias", "sub"));
    ASSERT_TRUE(t.dir("src/alias"));
    t.write("src/alias/f3", "other", T);
    names.insert(names.begin() + 5, "alias/f3");
    for (const char *n : {"older", "newer", "bigger", "smaller", "tree", "linked", "clash",
                          "intodir", "sub/f3"})
        names.push_back(n);

    ASSERT_TRUE(child_succeeded(run_child({"cp", "-a", t.path("base"), t.path("one")})));
    ASSERT_TRUE(child_succeeded(run_child({"cp", "-a", t.path("base"), t.path("many")})));

    for (bool keep_attr : {false, true}) {
        for (bool backups : {false, true}) {
            SCOPED_TRACE(std::string(keep_attr ? "-a" : "-dR") + (backups ? " b" : ""));
            std::map<std::string, copy_outcome> outcome;
            std::map<std::string, std::map<std::string, std::string>> tree;
            for (const char *dst : {"one", "many"}) {
                copy_request req;
                req.keep_attr = keep_attr;
                req.make_backups = backups;
                req.src_dir = s;
                req.dst_dir = t.path(dst) + std::to_string(keep_attr) + std::to_string(backups);
                ASSERT_TRUE(child_succeeded(run_child({"cp", "-a", t.path(dst), req.dst_dir})));
                std::vector<std::string> started;
                std::vector<size_t> done;
                int told_copied = 0;
                copy_watch watch;
                watch.running = [&](const std::string &n) { started.push_back(n); };
                watch.done = [&](size_t i, bool copied) {
                    done.push_back(i);
                    told_copied += copied;
                };
                outcome[dst] = copy_entries(req, names, dst == std::string("one") ? 1 : 8, watch);
                // Every name's outcome is told once, whether it ran or not, as the
                // outcome counts it.
                std::sort(done.begin(), done.end());
                EXPECT_EQ(done.size(), names.size());
                EXPECT_EQ(std::adjacent_find(done.begin(), done.end()), done.end());
                EXPECT_EQ(told_copied, outcome[dst].copied);
                // One at a time, each run is the oldest running in its turn: all
                // but alias/f3 and sub/f3 again.
                if (dst == std::string("one"))
                    EXPECT_EQ(started.size(), names.size() - 2);
                else
                    EXPECT_LE(started.size(), names.size() - 2);
                describe(req.dst_dir, "", keep_attr, tree[dst]);
                std::string &first = outcome[dst].first_failure;
                size_t at = first.find(req.dst_dir);
                if (at != std::string::npos)
                    first.replace(at, req.dst_dir.size(), "DST");
            }
            EXPECT_EQ(tree["many"], tree["one"]);
            EXPECT_EQ(outcome["many"].failed, 3);
            EXPECT_EQ(outcome["one"].failed, 3);
            EXPECT_EQ(outcome["many"].first_failure, outcome["one"].first_failure);
            EXPECT_EQ(outcome["one"].first_failure, "same Dst item as sub/f3");
            EXPECT_EQ(tree["one"]["linked"].substr(0, 3), "100");  // a regular file now
            EXPECT_NE(tree["one"]["sub/f3"].find("src 3"), std::string::npos);
        }
    }
    std::string outside;
    std::ifstream(t.path("outside")) >> outside;
    EXPECT_EQ(outside, "outside");
}

}  // namespace
