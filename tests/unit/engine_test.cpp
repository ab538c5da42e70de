// Tests of the comparison engine on real directory trees: classification of
// every kind of item pair, hidden names, links and loops, depth, order of the
// results, notices, and the two sort orders.
#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "tree_fixture.h"

namespace {

const int64_t T = 1600000000;  // a base modification time, whole seconds

struct notice {
    int kind;
    std::string text;
};

void record_notice(void *ctx, int kind, const std::string &text)
{
    static_cast<std::vector<notice> *>(ctx)->push_back(notice{kind, text});
}

struct scan_run {
    entry_list list;
    std::vector<notice> notices;
    int result = -1;

    const list_entry *find(const std::string &name) const
    {
        for (const list_entry &e : list.entries)
            if (e.name == name)
                return &e;
        return nullptr;
    }

    // name -> code of every entry; a name listed twice fails the test.
    std::map<std::string, int> codes() const
    {
        std::map<std::string, int> m;
        for (const list_entry &e : list.entries)
            EXPECT_TRUE(m.emplace(e.name, e.diff_code).second) << "listed twice: " << e.name;
        return m;
    }

    std::vector<std::string> notice_texts(int kind) const
    {
        std::vector<std::string> v;
        for (const notice &n : notices)
            if (n.kind == kind)
                v.push_back(n.text);
        return v;
    }

    std::vector<std::string> queued(int level) const
    {
        std::vector<std::string> v;
        if (level < static_cast<int>(list.pending_dirs.size()))
            for (const pending_dir &p : list.pending_dirs[level])
                v.push_back(p.path);
        return v;
    }
};

void run_scan(scan_run &run, const std::string &src, const std::string &dst, bool subdirs,
              bool hidden = false)
{
    scan_options opt;
    opt.src_dir = src;
    opt.dst_dir = dst;
    opt.subdirs = subdirs;
    opt.include_hidden = hidden;
    scan_reporter rep{record_notice, &run.notices};
    clear_entries(run.list);
    run.result = scan_tree(run.list, opt, rep);
    EXPECT_EQ(run.result, entry_count(run.list));
}

bool is_zero(const item_status &s)
{
    return s.size == 0 && s.mtime == 0 && s.mode == 0 && s.uid == 0 && s.gid == 0;
}

std::vector<std::string> sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// ---------------------------------------------------------------------------
// Classification of one item against its Dst counterpart.

enum kind { ABSENT, REG, DIR, FIFO, LINK_REG, LINK_DIR, DANGLING };

const int NO_ENTRY = -1;
const int QUEUED = -2;

struct side {
    kind k;
    int64_t mtime;
    long nsec;
    int64_t size;
};

struct class_case {
    const char *name;
    side src;
    side dst;
    int expect;  // a difference code, NO_ENTRY or QUEUED
};

// Src files are owned by 1234:4321 with mode 0640, Dst files by 2222:3333
// with mode 0604, so that the two statuses of an entry can be told apart.
const uid_t SRC_UID = 1234, DST_UID = 2222;
const gid_t SRC_GID = 4321, DST_GID = 3333;
const mode_t SRC_PERM = 0640, DST_PERM = 0604;

const class_case class_cases[] = {
    // Dst absent: files and directories are reported, other types are not.
    {"reg_absent", {REG, T, 0, 10}, {ABSENT, 0, 0, 0}, DIFF_FILE_NOT_IN_DST},
    {"dir_absent", {DIR, T, 0, 0}, {ABSENT, 0, 0, 0}, DIFF_DIR_NOT_IN_DST},
    {"fifo_absent", {FIFO, T, 0, 0}, {ABSENT, 0, 0, 0}, NO_ENTRY},
    // Dst regular file: time in whole seconds first, then size.
    {"reg_newer", {REG, T + 1, 0, 10}, {REG, T, 0, 10}, DIFF_OLDER_IN_DST},
    {"reg_older", {REG, T - 1, 0, 10}, {REG, T, 0, 10}, DIFF_NEWER_IN_DST},
    {"reg_larger", {REG, T, 0, 20}, {REG, T, 0, 10}, DIFF_SMALLER_IN_DST},
    {"reg_smaller", {REG, T, 0, 5}, {REG, T, 0, 10}, DIFF_LARGER_IN_DST},
    {"reg_equal", {REG, T, 0, 10}, {REG, T, 0, 10}, NO_ENTRY},
    {"reg_time_before_size", {REG, T + 1, 0, 5}, {REG, T, 0, 10}, DIFF_OLDER_IN_DST},
    {"reg_same_second", {REG, T, 900000000, 10}, {REG, T, 100000000, 10}, NO_ENTRY},
    {"reg_same_second_size", {REG, T, 900000000, 20}, {REG, T, 100000000, 10},
     DIFF_SMALLER_IN_DST},
    {"reg_across_second", {REG, T + 1, 100000000, 10}, {REG, T, 900000000, 10},
     DIFF_OLDER_IN_DST},
    {"reg_before_epoch", {REG, -100, 0, 10}, {REG, 100, 0, 10}, DIFF_NEWER_IN_DST},
    {"reg_beyond_32_bits", {REG, T, 0, (int64_t(1) << 32) + 10}, {REG, T, 0, 10},
     DIFF_SMALLER_IN_DST},
    // Any Src type against a Dst regular file is compared like a file.
    {"dir_vs_reg_newer", {DIR, T + 5, 0, 0}, {REG, T, 0, 10}, DIFF_OLDER_IN_DST},
    {"dir_vs_reg_older", {DIR, T - 5, 0, 0}, {REG, T, 0, 10}, DIFF_NEWER_IN_DST},
    {"fifo_vs_reg_newer", {FIFO, T + 1, 0, 0}, {REG, T, 0, 0}, DIFF_OLDER_IN_DST},
    {"fifo_vs_reg_equal", {FIFO, T, 0, 0}, {REG, T, 0, 0}, NO_ENTRY},
    {"fifo_vs_reg_larger", {FIFO, T, 0, 0}, {REG, T, 0, 7}, DIFF_LARGER_IN_DST},
    // Dst directory: only a Src directory counts, and it is queued.
    {"reg_vs_dir", {REG, T, 0, 10}, {DIR, T, 0, 0}, NO_ENTRY},
    {"dir_vs_dir", {DIR, T + 9, 0, 0}, {DIR, T, 0, 0}, QUEUED},
    {"fifo_vs_dir", {FIFO, T, 0, 0}, {DIR, T, 0, 0}, NO_ENTRY},
    // Dst of another type: never reported.
    {"reg_vs_fifo", {REG, T + 1, 0, 10}, {FIFO, T, 0, 0}, NO_ENTRY},
    {"dir_vs_fifo", {DIR, T, 0, 0}, {FIFO, T, 0, 0}, NO_ENTRY},
    {"fifo_vs_fifo", {FIFO, T + 1, 0, 0}, {FIFO, T, 0, 0}, NO_ENTRY},
    // Links count as what they point to; a dangling Dst link is absent, a
    // dangling Src link is skipped.
    {"reg_vs_dangling", {REG, T, 0, 10}, {DANGLING, 0, 0, 0}, DIFF_FILE_NOT_IN_DST},
    {"dir_vs_dangling", {DIR, T, 0, 0}, {DANGLING, 0, 0, 0}, DIFF_DIR_NOT_IN_DST},
    {"dangling_vs_reg", {DANGLING, 0, 0, 0}, {REG, T, 0, 10}, NO_ENTRY},
    {"dangling_vs_absent", {DANGLING, 0, 0, 0}, {ABSENT, 0, 0, 0}, NO_ENTRY},
    {"linkreg_vs_reg", {LINK_REG, T + 1, 0, 10}, {REG, T, 0, 10}, DIFF_OLDER_IN_DST},
    {"reg_vs_linkreg", {REG, T, 0, 10}, {LINK_REG, T, 0, 30}, DIFF_LARGER_IN_DST},
    {"linkreg_absent", {LINK_REG, T, 0, 10}, {ABSENT, 0, 0, 0}, DIFF_FILE_NOT_IN_DST},
    {"linkdir_absent", {LINK_DIR, T, 0, 0}, {ABSENT, 0, 0, 0}, DIFF_DIR_NOT_IN_DST},
    {"linkdir_vs_dir", {LINK_DIR, T, 0, 0}, {DIR, T, 0, 0}, QUEUED},
    {"dir_vs_linkdir", {DIR, T, 0, 0}, {LINK_DIR, T, 0, 0}, QUEUED},
    {"linkdir_vs_reg", {LINK_DIR, T + 3, 0, 0}, {REG, T, 0, 10}, DIFF_OLDER_IN_DST},
};

// Makes one side of a case: the item `top/name`, with link targets under
// "targets/<top>-<name>". Files get the owner and mode of their side.
void make_side(temp_tree &t, const std::string &top, const std::string &name, const side &s,
               uid_t uid, gid_t gid, mode_t perm)
{
    std::string rel = top + "/" + name;
    std::string target = "targets/" + top + "-" + name;
    switch (s.k) {
    case ABSENT:
        break;
    case REG:
        t.file(rel, s.size, s.mtime, s.nsec);
        t.owner_mode(rel, uid, gid, perm);
        t.set_time(rel, s.mtime, s.nsec);
        break;
    case DIR:
        t.dir(rel, s.mtime, s.nsec);
        break;
    case FIFO:
        t.fifo(rel, s.mtime, s.nsec);
        break;
    case LINK_REG:
        t.file(target, s.size, s.mtime, s.nsec);
        t.owner_mode(target, uid, gid, perm);
        t.set_time(target, s.mtime, s.nsec);
        t.symlink(rel, t.path(target));
        break;
    case LINK_DIR:
        t.dir(target, s.mtime, s.nsec);
        t.symlink(rel, t.path(target));
        break;
    case DANGLING:
        t.symlink(rel, t.path(target));
        break;
    }
}

TEST(ScanClassification, EveryKindOfPair)
{
    temp_tree t;
    t.dir("src");
    t.dir("dst");
    t.dir("targets");
    for (const class_case &c : class_cases) {
        make_side(t, "src", c.name, c.src, SRC_UID, SRC_GID, SRC_PERM);
        make_side(t, "dst", c.name, c.dst, DST_UID, DST_GID, DST_PERM);
    }

    scan_run run;
    run_scan(run, t.path("src"), t.path("dst"), false);
    std::map<std::string, int> codes = run.codes();
    std::vector<std::string> queued = run.queued(1);

    size_t expected_entries = 0;
    for (const class_case &c : class_cases) {
        SCOPED_TRACE(c.name);
        const list_entry *e = run.find(c.name);
        bool is_queued = std::find(queued.begin(), queued.end(), c.name) != queued.end();
        EXPECT_EQ(is_queued, c.expect == QUEUED);
        if (c.expect < 0) {
            EXPECT_EQ(e, nullptr) << "reported with code " << (e ? e->diff_code : 0);
            continue;
        }
        ++expected_entries;
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->diff_code, c.expect);
        EXPECT_EQ(e->selected, 0);

        // src_stat is the status of what the Src name leads to.
        EXPECT_EQ(e->src_stat.mtime, c.src.mtime);
        if (c.src.k == REG || c.src.k == LINK_REG) {
            EXPECT_EQ(e->src_stat.mode, S_IFREG | SRC_PERM);
            EXPECT_EQ(e->src_stat.size, c.src.size);
            EXPECT_EQ(e->src_stat.uid, SRC_UID);
            EXPECT_EQ(e->src_stat.gid, SRC_GID);
        } else if (c.src.k == DIR || c.src.k == LINK_DIR) {
            EXPECT_TRUE(S_ISDIR(e->src_stat.mode));
        } else if (c.src.k == FIFO) {
            EXPECT_TRUE(S_ISFIFO(e->src_stat.mode));
        }

        // dst_stat only for codes 2 to 5, then that of the Dst file.
        if (c.expect == DIFF_FILE_NOT_IN_DST || c.expect == DIFF_DIR_NOT_IN_DST) {
            EXPECT_TRUE(is_zero(e->dst_stat));
        } else {
            EXPECT_EQ(e->dst_stat.mode, S_IFREG | DST_PERM);
            EXPECT_EQ(e->dst_stat.size, c.dst.size);
            EXPECT_EQ(e->dst_stat.mtime, c.dst.mtime);
            EXPECT_EQ(e->dst_stat.uid, DST_UID);
            EXPECT_EQ(e->dst_stat.gid, DST_GID);
        }
    }
    EXPECT_EQ(codes.size(), expected_entries);
    EXPECT_EQ(run.list.entries.size(), expected_entries);
}

TEST(ScanClassification, DiffNames)
{
    const char *const expected[DIFF_CODE_COUNT] = {
        " ", "File Not In Dst", "Older In Dst", "Newer In Dst",
        "Smaller In Dst", "Larger In Dst", "Dir Not In Dst"};
    for (int i = 0; i < DIFF_CODE_COUNT; ++i)
        EXPECT_STREQ(diff_names[i], expected[i]) << i;
}

// ---------------------------------------------------------------------------
// Which parts of the trees take part.

TEST(ScanScope, HiddenNamesOnlyWithTheOption)
{
    temp_tree t;
    t.file("src/vis", 1, T);
    t.file("src/.hf", 1, T);
    t.file("src/..x", 1, T);
    t.file("src/...", 1, T);
    t.file("src/.hd/x", 1, T);
    t.dir("dst/.hd");
    t.dir("src/.hm");
    t.file("src/sub/.deep", 1, T);
    t.file("src/sub/.hdir/y", 1, T);
    t.dir("dst/sub/.hdir");

    scan_run off;
    run_scan(off, t.path("src"), t.path("dst"), true, false);
    EXPECT_EQ(off.codes(), (std::map<std::string, int>{{"vis", DIFF_FILE_NOT_IN_DST}}));
    EXPECT_EQ(off.queued(1), std::vector<std::string>{"sub"});
    EXPECT_TRUE(off.queued(2).empty());

    scan_run on;
    run_scan(on, t.path("src"), t.path("dst"), true, true);
    EXPECT_EQ(on.codes(), (std::map<std::string, int>{
                              {"vis", DIFF_FILE_NOT_IN_DST},
                              {".hf", DIFF_FILE_NOT_IN_DST},
                              {"..x", DIFF_FILE_NOT_IN_DST},
                              {"...", DIFF_FILE_NOT_IN_DST},
                              {".hm", DIFF_DIR_NOT_IN_DST},
                              {".hd/x", DIFF_FILE_NOT_IN_DST},
                              {"sub/.deep", DIFF_FILE_NOT_IN_DST},
                              {"sub/.hdir/y", DIFF_FILE_NOT_IN_DST},
                          }));
    // "." and ".." are never queued, at any level.
    EXPECT_EQ(sorted(on.queued(1)), (std::vector<std::string>{".hd", "sub"}));
    EXPECT_EQ(on.queued(2), std::vector<std::string>{"sub/.hdir"});
    EXPECT_TRUE(on.queued(3).empty());
}

TEST(ScanScope, DstMissingOrNotADirectory)
{
    temp_tree t;
    t.file("src/f", 1, T);
    t.file("src/d/inner", 1, T);
    t.fifo("src/p", T);
    t.file("src/.h", 1, T);
    t.file("notdir", 1, T);
    t.symlink("dangling", t.path("nowhere"));

    const char *dsts[] = {"missing", "notdir", "dangling"};
    for (const char *dst : dsts) {
        SCOPED_TRACE(dst);
        scan_run run;
        run_scan(run, t.path("src"), t.path(dst), true);
        EXPECT_EQ(run.codes(), (std::map<std::string, int>{{"f", DIFF_FILE_NOT_IN_DST},
                                                            {"d", DIFF_DIR_NOT_IN_DST}}));
        for (const list_entry &e : run.list.entries)
            EXPECT_TRUE(is_zero(e.dst_stat)) << e.name;
        EXPECT_TRUE(run.queued(1).empty());
        ASSERT_EQ(run.notices.size(), 1u);
        EXPECT_EQ(run.notices[0].kind, SCAN_CHECKING);
        EXPECT_EQ(run.notices[0].text, t.path("src"));
    }
}

TEST(ScanScope, SrcMissing)
{
    temp_tree t;
    t.file("dst/f", 1, T);
    scan_run run;
    run_scan(run, t.path("src"), t.path("dst"), true);
    EXPECT_EQ(run.result, 0);
    ASSERT_EQ(run.notices.size(), 1u);
    EXPECT_EQ(run.notices[0].kind, SCAN_OPENDIR_FAILED);
    EXPECT_EQ(run.notices[0].text, t.path("src"));

    // scan_pair itself says whether the directory was read.
    scan_options opt{t.path("src"), t.path("dst"), true, false};
    scan_reporter rep{record_notice, &run.notices};
    EXPECT_EQ(scan_pair(run.list, opt, 0, 0, rep), 0);
    opt.src_dir = t.path("dst");
    opt.dst_dir = t.path("src");
    EXPECT_EQ(scan_pair(run.list, opt, 0, 0, rep), 1);
    EXPECT_EQ(run.codes(), (std::map<std::string, int>{{"f", DIFF_FILE_NOT_IN_DST}}));
}

TEST(ScanScope, SubdirsOffComparesTheTopOnly)
{
    temp_tree t;
    t.file("src/top", 1, T);
    t.file("src/common/inner", 1, T);
    t.dir("dst/common");
    t.file("src/only/inner", 1, T);

    scan_run off;
    run_scan(off, t.path("src"), t.path("dst"), false);
    EXPECT_EQ(off.codes(), (std::map<std::string, int>{{"top", DIFF_FILE_NOT_IN_DST},
                                                        {"only", DIFF_DIR_NOT_IN_DST}}));
    // The common directory is queued but not compared.
    EXPECT_EQ(off.queued(1), std::vector<std::string>{"common"});
    ASSERT_EQ(off.notices.size(), 1u);
    EXPECT_EQ(off.notices[0].text, t.path("src"));

    scan_run on;
    run_scan(on, t.path("src"), t.path("dst"), true);
    EXPECT_EQ(on.codes(), (std::map<std::string, int>{{"top", DIFF_FILE_NOT_IN_DST},
                                                       {"only", DIFF_DIR_NOT_IN_DST},
                                                       {"common/inner", DIFF_FILE_NOT_IN_DST}}));
}

// A path below the root of `t` whose full path is exactly `len` characters.
std::string rel_of_length(const temp_tree &t, size_t len)
{
    size_t left = len - t.root().size() - 1;
    std::string rel;
    while (left > 200) {
        rel += std::string(199, 'q') + "/";
        left -= 200;
    }
    return rel + std::string(left, 'q');
}

// ---------------------------------------------------------------------------
// Links between directories and loops.

// Src: a/up leads back to Src, a/self to a itself, b is a link to a; p/q
// leads to r and r/q to p, so each of p and r is compared once more through
// the other. Dst has real directories wherever Src has a link, so that every
// link is a common directory.
void make_loop_tree(temp_tree &t)
{
    t.file("src/topf", 1, T);
    t.file("src/a/f", 1, T);
    t.symlink("src/a/up", "..");
    t.symlink("src/a/self", ".");
    t.symlink("src/a/loopmiss", "..");
    t.symlink("src/b", "a");
    t.dir("dst/a/up");
    t.dir("dst/a/self");
    t.dir("dst/b/up");
    t.dir("dst/b/self");
    t.file("src/p/pf", 1, T);
    t.file("src/r/rf", 1, T);
    t.symlink("src/p/q", "../r");
    t.symlink("src/r/q", "../p");
    t.dir("dst/p/q/q");
    t.dir("dst/r/q/q");
}

void expect_loop_result(const scan_run &run)
{
    const std::map<std::string, int> expected = {
        {"topf", DIFF_FILE_NOT_IN_DST},
        {"a/f", DIFF_FILE_NOT_IN_DST},
        {"a/loopmiss", DIFF_DIR_NOT_IN_DST},
        {"b/f", DIFF_FILE_NOT_IN_DST},
        {"b/loopmiss", DIFF_DIR_NOT_IN_DST},
        {"p/pf", DIFF_FILE_NOT_IN_DST},
        {"r/rf", DIFF_FILE_NOT_IN_DST},
        {"p/q/rf", DIFF_FILE_NOT_IN_DST},
        {"r/q/pf", DIFF_FILE_NOT_IN_DST},
    };
    EXPECT_EQ(run.codes(), expected);
    EXPECT_EQ(sorted(run.queued(1)), (std::vector<std::string>{"a", "b", "p", "r"}));
    EXPECT_EQ(sorted(run.queued(2)), (std::vector<std::string>{"p/q", "r/q"}));
    EXPECT_TRUE(run.queued(3).empty());
    EXPECT_TRUE(run.notice_texts(SCAN_MAX_LEVELS).empty());
    EXPECT_TRUE(run.notice_texts(SCAN_OPENDIR_FAILED).empty());
}

TEST(ScanLinks, LoopsEndAndSiblingLinksCompare)
{
    temp_tree t;
    make_loop_tree(t);
    t.symlink("srclink", "src");
    for (const char *src : {"src", "srclink"}) {
        SCOPED_TRACE(src);
        scan_run run;
        run_scan(run, t.path(src), t.path("dst"), true);
        expect_loop_result(run);
    }
}

// The top Src is recognised as an ancestor also when its path is too long
// to be looked up in one call.
TEST(ScanLinks, LoopsEndThroughSrcPathBeyondPathMax)
{
    temp_tree t;
    make_loop_tree(t);
    std::string long_dir = rel_of_length(t, PATH_MAX + 10);
    t.dir(long_dir);
    t.symlink(long_dir + "/s", t.path("src"));
    scan_run run;
    run_scan(run, t.path(long_dir + "/s"), t.path("dst"), true);
    expect_loop_result(run);
}

// ---------------------------------------------------------------------------
// A common subdirectory that cannot be opened. Root opens any directory, so
// the scan runs in a child process that has dropped to an unprivileged user.

TEST(ScanFailures, UnreadableCommonSubdirectory)
{
    mode_t old_mask = umask(022);  // the unprivileged user must reach every item
    temp_tree t;
    ASSERT_EQ(::chmod(t.root().c_str(), 0755), 0);
    t.file("src/top", 1, T);
    t.file("src/open/x", 1, T);
    t.dir("dst/open");
    t.file("src/locked/inner", 1, T);
    t.dir("dst/locked");
    t.file("src/zlast", 1, T);
    t.chmod("src/locked", 0311);  // searchable, not readable
    umask(old_mask);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        const uid_t nobody = 65534;
        if (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
            setresuid(nobody, nobody, nobody) != 0)
            _exit(77);
        if (access(t.path("src/locked").c_str(), R_OK) == 0)
            _exit(78);  // the drop did not take
        scan_run run;
        run_scan(run, t.path("src"), t.path("dst"), true);
        std::string out;
        for (const list_entry &e : run.list.entries)
            out += "E" + std::to_string(e.diff_code) + " " + e.name + "\n";
        for (const notice &n : run.notices)
            out += "N" + std::to_string(n.kind) + " " + n.text + "\n";
        size_t done = 0;
        while (done < out.size()) {
            ssize_t w = write(fds[1], out.data() + done, out.size() - done);
            if (w <= 0)
                _exit(1);
            done += static_cast<size_t>(w);
        }
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t r;
    while ((r = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(r));
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77 || WEXITSTATUS(status) == 78)
        GTEST_SKIP() << "cannot drop to an unprivileged user";
    ASSERT_EQ(WEXITSTATUS(status), 0);

    std::set<std::string> entries;
    std::vector<std::string> failed, checked;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t nl = out.find('\n', pos);
        std::string line = out.substr(pos, nl - pos);
        pos = nl + 1;
        if (line[0] == 'E')
            entries.insert(line.substr(1));
        else if (line.compare(0, 3, "N1 ") == 0)
            failed.push_back(line.substr(3));
        else if (line.compare(0, 3, "N0 ") == 0)
            checked.push_back(line.substr(3));
    }
    EXPECT_EQ(entries, (std::set<std::string>{"1 top", "1 open/x", "1 zlast"}));
    EXPECT_EQ(failed, std::vector<std::string>{t.path("src/locked")});
    EXPECT_EQ(sorted(checked), sorted({t.path("src"), t.path("src/open")}));
}

// ---------------------------------------------------------------------------
// Order of the entries as the scan produces them: level by level, pair by
// pair in queue order, and within a pair in readdir order.

TEST(ScanOrder, BreadthFirstInReaddirOrder)
{
    temp_tree t;
    const char *common[] = {"a", "b", "c", "a/x", "a/y", "b/x", "c/z", "a/x/m", "c/z/n"};
    for (const char *d : common) {
        t.dir(std::string("src/") + d);
        t.dir(std::string("dst/") + d);
    }
    for (const char *d : common)
        for (const char *f : {"f1", "f2", "f3"})
            t.file(std::string("src/") + d + "/" + f, 1, T);
    for (const char *f : {"t1", "t2", "t3", "t4"})
        t.file(std::string("src/") + f, 1, T);
    t.dir("src/new1");
    t.dir("src/b/new2");

    scan_run run;
    run_scan(run, t.path("src"), t.path("dst"), true);

    // Walk the trees the same way from readdir itself.
    std::set<std::string> common_set(std::begin(common), std::end(common));
    std::vector<std::string> expected_names, expected_checks;
    std::vector<std::vector<std::string>> expected_queue(1, std::vector<std::string>{""});
    for (size_t level = 0; level < expected_queue.size(); ++level) {
        std::vector<std::string> next;
        for (const std::string &pair : expected_queue[level]) {
            expected_checks.push_back(t.path(pair.empty() ? "src" : "src/" + pair));
            for (const std::string &n : t.readdir_order(pair.empty() ? "src" : "src/" + pair)) {
                std::string rel = pair.empty() ? n : pair + "/" + n;
                if (common_set.count(rel))
                    next.push_back(rel);
                else
                    expected_names.push_back(rel);
            }
        }
        if (!next.empty())
            expected_queue.push_back(next);
    }

    std::vector<std::string> names;
    for (const list_entry &e : run.list.entries)
        names.push_back(e.name);
    EXPECT_EQ(names, expected_names);
    for (size_t level = 1; level < expected_queue.size(); ++level)
        EXPECT_EQ(run.queued(static_cast<int>(level)), expected_queue[level]) << level;
    EXPECT_TRUE(run.queued(static_cast<int>(expected_queue.size())).empty());
    EXPECT_EQ(run.notice_texts(SCAN_CHECKING), expected_checks);
}

// ---------------------------------------------------------------------------
// Depth: pairs down to level 14 are compared, nothing below is queued.

TEST(ScanDepth, TwentyLevelsComparedToFifteenComponents)
{
    temp_tree t;
    std::string rel;  // d1/d2/.../dN
    std::vector<std::string> chain;
    for (int i = 1; i <= 20; ++i) {
        rel += (i > 1 ? "/d" : "d") + std::to_string(i);
        chain.push_back(rel);
        t.dir("src/" + rel);
        t.dir("dst/" + rel);
    }
    // Each level of the chain, and the top, has a file only in Src.
    t.file("src/f", 1, T);
    for (const std::string &c : chain)
        t.file("src/" + c + "/f", 1, T);
    // The level-14 pair d1/../d14 also has a second common directory, a
    // directory only in Src and many files, which must all be compared
    // whatever their place relative to the common directories.
    const std::string l14 = chain[13];
    t.dir("src/" + l14 + "/c15b/deeper");
    t.dir("dst/" + l14 + "/c15b/deeper");
    t.file("src/" + l14 + "/c15b/g", 1, T);
    t.dir("src/" + l14 + "/new15");
    for (int i = 0; i < 20; ++i)
        t.file("src/" + l14 + "/g" + std::to_string(i), 1, T);
    // A second level-14 pair with a common subdirectory.
    const std::string e14 = chain[12] + "/e14";
    t.file("src/" + e14 + "/h", 1, T);
    t.file("src/" + e14 + "/x/h", 1, T);
    t.dir("dst/" + e14 + "/x");

    scan_run run;
    run_scan(run, t.path("src"), t.path("dst"), true);
    std::map<std::string, int> expected;
    expected["f"] = DIFF_FILE_NOT_IN_DST;
    for (int i = 0; i < 14; ++i)
        expected[chain[i] + "/f"] = DIFF_FILE_NOT_IN_DST;
    expected[l14 + "/new15"] = DIFF_DIR_NOT_IN_DST;
    for (int i = 0; i < 20; ++i)
        expected[l14 + "/g" + std::to_string(i)] = DIFF_FILE_NOT_IN_DST;
    expected[e14 + "/h"] = DIFF_FILE_NOT_IN_DST;
    EXPECT_EQ(run.codes(), expected);

    size_t deepest = 0;
    for (const list_entry &e : run.list.entries)
        deepest = std::max<size_t>(deepest, std::count(e.name.begin(), e.name.end(), '/') + 1);
    EXPECT_EQ(deepest, 15u);

    EXPECT_EQ(sorted(run.notice_texts(SCAN_MAX_LEVELS)),
              sorted({t.path("src/" + l14), t.path("src/" + e14)}));
    EXPECT_EQ(sorted(run.queued(14)), sorted({l14, e14}));
    EXPECT_TRUE(run.queued(15).empty());
    EXPECT_TRUE(run.notice_texts(SCAN_OPENDIR_FAILED).empty());
}

// ---------------------------------------------------------------------------
// No limits on the size of a report or the length of a name.

TEST(ScanLimits, MoreThanTenThousandDifferences)
{
    temp_tree t;
    const int n = 10050;
    for (int i = 0; i < n; ++i)
        t.file("src/f" + std::to_string(i), 1, T);
    t.dir("dst");
    scan_run run;
    run_scan(run, t.path("src"), t.path("dst"), true);
    EXPECT_EQ(run.result, n);
    std::map<std::string, int> codes = run.codes();
    ASSERT_EQ(codes.size(), static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(codes.count("f" + std::to_string(i)), 1u) << i;

    sort_entries(run.list.entries, true);
    ASSERT_EQ(run.list.entries.size(), static_cast<size_t>(n));
    for (size_t i = 1; i < run.list.entries.size(); ++i)
        ASSERT_LT(run.list.entries[i - 1].name, run.list.entries[i].name) << i;
}

TEST(ScanLimits, LongRelativePathsReportedWhole)
{
    temp_tree t;
    std::string rel = std::string(120, 'a') + "/" + std::string(120, 'b') + "/" +
                      std::string(120, 'c');
    t.dir("dst/" + rel);
    std::string leaf(255, 'n');  // the longest name a directory can hold
    t.file("src/" + rel + "/" + leaf, 3, T + 1);
    t.file("dst/" + rel + "/" + leaf, 3, T);
    t.dir("src/" + rel + "/" + std::string(200, 'm'));

    scan_run run;
    run_scan(run, t.path("src"), t.path("dst"), true);
    std::string file_rel = rel + "/" + leaf;
    ASSERT_GT(file_rel.size(), 259u);
    EXPECT_EQ(run.codes(), (std::map<std::string, int>{
                               {file_rel, DIFF_OLDER_IN_DST},
                               {rel + "/" + std::string(200, 'm'), DIFF_DIR_NOT_IN_DST}}));
}

// Full paths longer than PATH_MAX, on either side and past twice that
// length, are compared like any other: nothing that is in Dst is reported
// missing, and every pair is opened.
TEST(ScanLimits, PathsBeyondPathMax)
{
    const std::string part(250, 'p');
    for (int prefix_parts : {3, 20}) {
        SCOPED_TRACE(prefix_parts);
        temp_tree t;
        std::string far;
        for (int i = 0; i < prefix_parts; ++i)
            far += part + "/";
        far += "far";
        std::vector<std::string> pairs;
        std::string rel;
        for (int i = 0; i < 14; ++i) {
            rel += (i ? "/" : "") + part + std::to_string(i);
            pairs.push_back(rel);
        }
        std::map<std::string, int> near_first, far_first;
        for (const std::string &p : pairs) {
            t.file("near/" + p + "/same", 4, T);
            t.file(far + "/" + p + "/same", 4, T);
            t.file("near/" + p + "/newer", 4, T + 1);
            t.file(far + "/" + p + "/newer", 4, T);
            near_first[p + "/newer"] = DIFF_OLDER_IN_DST;
            far_first[p + "/newer"] = DIFF_NEWER_IN_DST;
        }
        ASSERT_LT(t.path("near/" + pairs.back()).size(), size_t(PATH_MAX));
        ASSERT_GT(t.path(far + "/" + pairs.back()).size(), size_t(PATH_MAX));

        scan_run run;
        run_scan(run, t.path("near"), t.path(far), true);
        EXPECT_EQ(run.codes(), near_first);
        EXPECT_TRUE(run.notice_texts(SCAN_OPENDIR_FAILED).empty());

        scan_run back;
        run_scan(back, t.path(far), t.path("near"), true);
        EXPECT_EQ(back.codes(), far_first);
        EXPECT_TRUE(back.notice_texts(SCAN_OPENDIR_FAILED).empty());
    }
}

// A pair whose full path is one below, at, or one above PATH_MAX.
TEST(ScanLimits, PathLengthsAroundPathMax)
{
    for (size_t len : {size_t(PATH_MAX) - 1, size_t(PATH_MAX), size_t(PATH_MAX) + 1}) {
        SCOPED_TRACE(len);
        temp_tree t;
        std::string far = rel_of_length(t, len - 2);  // its pair "e" has length len
        t.file("near/e/same", 4, T);
        t.file(far + "/e/same", 4, T);
        t.file("near/e/newer", 4, T + 1);
        t.file(far + "/e/newer", 4, T);
        ASSERT_EQ(t.path(far + "/e").size(), len);

        scan_run run;
        run_scan(run, t.path("near"), t.path(far), true);
        EXPECT_EQ(run.codes(), (std::map<std::string, int>{{"e/newer", DIFF_OLDER_IN_DST}}));

        scan_run back;
        run_scan(back, t.path(far), t.path("near"), true);
        EXPECT_EQ(back.codes(), (std::map<std::string, int>{{"e/newer", DIFF_NEWER_IN_DST}}));
        EXPECT_TRUE(back.notice_texts(SCAN_OPENDIR_FAILED).empty());
    }
}

// ---------------------------------------------------------------------------
// The list itself.

TEST(EntryList, ClearEmptiesEverything)
{
    entry_list list;
    list.top_index = 3;
    list.cursor_index = 5;
    clear_entries(list);
    EXPECT_EQ(entry_count(list), 0);
    EXPECT_EQ(list.top_index, 0);
    EXPECT_EQ(list.cursor_index, 0);

    temp_tree t;
    t.file("src/a/b/c/f", 1, T);
    t.dir("dst/a/b/c");
    t.file("src/g", 1, T);
    scan_run run;
    run_scan(run, t.path("src"), t.path("dst"), true);
    ASSERT_EQ(run.result, 2);
    ASSERT_EQ(run.queued(3).size(), 1u);
    run.list.top_index = 1;
    run.list.cursor_index = 1;
    clear_entries(run.list);
    EXPECT_TRUE(run.list.entries.empty());
    for (const std::vector<pending_dir> &level : run.list.pending_dirs)
        EXPECT_TRUE(level.empty());
    EXPECT_EQ(run.list.top_index, 0);
    EXPECT_EQ(run.list.cursor_index, 0);

    // A second scan into the same list starts from nothing.
    run.notices.clear();
    run_scan(run, t.path("src"), t.path("dst"), true);
    EXPECT_EQ(run.result, 2);
    EXPECT_EQ(run.codes(), (std::map<std::string, int>{{"g", DIFF_FILE_NOT_IN_DST},
                                                        {"a/b/c/f", DIFF_FILE_NOT_IN_DST}}));
}

// ---------------------------------------------------------------------------
// Sorting.

// An entry whose Src item has the file type `type` (S_IFDIR, S_IFREG, ...).
list_entry make_entry(const std::string &name, int code, mode_t type)
{
    list_entry e{};
    e.name = name;
    e.diff_code = code;
    e.src_stat.mode = type | 0644;
    return e;
}

std::vector<std::string> names_of(const std::vector<list_entry> &v)
{
    std::vector<std::string> n;
    for (const list_entry &e : v)
        n.push_back(e.name);
    return n;
}

// The order defined by text keys: "<code><type digit><name>" by code,
// "<type digit><name>" by name, compared as unsigned bytes.
std::vector<std::string> reference_order(const std::vector<list_entry> &v, bool by_code)
{
    std::vector<std::pair<std::string, std::string>> keyed;
    for (const list_entry &e : v) {
        std::string key = (by_code ? std::to_string(e.diff_code) : std::string()) +
                          (S_ISDIR(e.src_stat.mode) ? "0" : "1") + e.name;
        keyed.emplace_back(key, e.name);
    }
    std::sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) {
        return strcmp(a.first.c_str(), b.first.c_str()) < 0;
    });
    std::vector<std::string> n;
    for (const auto &k : keyed)
        n.push_back(k.second);
    return n;
}

TEST(SortEntries, ByNameAndByCode)
{
    const std::vector<list_entry> input = {
        make_entry("a0", DIFF_FILE_NOT_IN_DST, S_IFREG),
        make_entry("aa", DIFF_FILE_NOT_IN_DST, S_IFREG),
        make_entry("a/b", DIFF_OLDER_IN_DST, S_IFREG),
        make_entry("zz", DIFF_DIR_NOT_IN_DST, S_IFDIR),
        make_entry("a.txt", DIFF_NEWER_IN_DST, S_IFREG),
        make_entry("B", DIFF_SMALLER_IN_DST, S_IFREG),
        make_entry("a-b", DIFF_LARGER_IN_DST, S_IFREG),
        make_entry("dirfile", DIFF_OLDER_IN_DST, S_IFDIR),
        make_entry("\xc3\xa9t\xc3\xa9", DIFF_FILE_NOT_IN_DST, S_IFREG),
        make_entry("Z", DIFF_FILE_NOT_IN_DST, S_IFREG),
        make_entry("b", DIFF_OLDER_IN_DST, S_IFREG),
        make_entry("m", DIFF_DIR_NOT_IN_DST, S_IFDIR),
        make_entry("a/fifo", DIFF_OLDER_IN_DST, S_IFIFO),  // sorts with the files
    };

    std::vector<list_entry> v = input;
    sort_entries(v, false);
    EXPECT_EQ(names_of(v), (std::vector<std::string>{"dirfile", "m", "zz", "B", "Z", "a-b",
                                                     "a.txt", "a/b", "a/fifo", "a0", "aa", "b",
                                                     "\xc3\xa9t\xc3\xa9"}));

    sort_entries(v, true);
    EXPECT_EQ(names_of(v), (std::vector<std::string>{"Z", "a0", "aa", "\xc3\xa9t\xc3\xa9",
                                                     "dirfile", "a/b", "a/fifo", "b", "a.txt", "B",
                                                     "a-b", "m", "zz"}));

    // Back by name gives the first order again, whatever the order before.
    sort_entries(v, false);
    std::vector<list_entry> again = input;
    sort_entries(again, false);
    EXPECT_EQ(names_of(v), names_of(again));
}

TEST(SortEntries, RecordsMoveWhole)
{
    std::vector<list_entry> v = {make_entry("b", DIFF_OLDER_IN_DST, S_IFREG),
                                 make_entry("a", DIFF_NEWER_IN_DST, S_IFREG)};
    v[0].selected = 1;
    v[0].src_stat.size = 11;
    v[0].dst_stat.mtime = 22;
    v[1].src_stat.uid = 33;
    sort_entries(v, false);
    ASSERT_EQ(names_of(v), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(v[0].diff_code, DIFF_NEWER_IN_DST);
    EXPECT_EQ(v[0].src_stat.uid, 33u);
    EXPECT_EQ(v[0].selected, 0);
    EXPECT_EQ(v[1].diff_code, DIFF_OLDER_IN_DST);
    EXPECT_EQ(v[1].selected, 1);
    EXPECT_EQ(v[1].src_stat.size, 11);
    EXPECT_EQ(v[1].dst_stat.mtime, 22);
}

TEST(SortEntries, EmptyAndSingle)
{
    std::vector<list_entry> none;
    sort_entries(none, false);
    sort_entries(none, true);
    EXPECT_TRUE(none.empty());

    std::vector<list_entry> one = {make_entry("x", DIFF_LARGER_IN_DST, S_IFDIR)};
    one[0].selected = 1;
    sort_entries(one, true);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].name, "x");
    EXPECT_EQ(one[0].selected, 1);
    EXPECT_EQ(one[0].diff_code, DIFF_LARGER_IN_DST);
}

TEST(SortEntries, MatchesKeyOrderOnRandomLists)
{
    const std::string alphabet = "aAbZz09.-_/ \x7f\x80\xc3\xff";
    const mode_t types[] = {S_IFDIR, S_IFREG, S_IFREG, S_IFIFO, S_IFSOCK, S_IFCHR};
    std::mt19937 rng(12345);
    for (int round = 0; round < 20; ++round) {
        std::set<std::string> names;
        size_t n = 1 + rng() % 400;
        while (names.size() < n) {
            std::string s;
            size_t len = rng() % 5 == 0 ? 20 + rng() % 40 : 1 + rng() % 6;
            for (size_t i = 0; i < len; ++i)
                s += alphabet[rng() % alphabet.size()];
            names.insert(s);
        }
        // Each record carries its own number, to see that it moves whole.
        std::vector<list_entry> v;
        std::map<std::string, int64_t> number;
        for (const std::string &s : names) {
            v.push_back(make_entry(s, 1 + static_cast<int>(rng() % 6), types[rng() % 6]));
            v.back().src_stat.size = v.back().dst_stat.mtime = static_cast<int64_t>(v.size());
            v.back().selected = static_cast<uint8_t>(v.size() % 2);
            number[s] = static_cast<int64_t>(v.size());
        }
        std::shuffle(v.begin(), v.end(), rng);
        for (bool by_code : {false, true}) {
            SCOPED_TRACE(round * 2 + by_code);
            std::vector<list_entry> w = v;
            sort_entries(w, by_code);
            EXPECT_EQ(names_of(w), reference_order(v, by_code));
            for (const list_entry &e : w) {
                ASSERT_EQ(e.src_stat.size, number[e.name]) << e.name;
                ASSERT_EQ(e.dst_stat.mtime, number[e.name]) << e.name;
                ASSERT_EQ(e.selected, number[e.name] % 2) << e.name;
            }
        }
    }
}

}  // namespace
