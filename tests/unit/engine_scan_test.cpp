// The scan on real directory trees: classification of every kind of item
// pair, hidden names, links and loops, the order of the results, the depth
// limit, the counts, and the same report at any thread count of every tree.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.h"
#include "engine/compare/serial_scan.h"
#include "engine/engine.h"
#include "engine_fixture.h"

namespace {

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

// Src files have mode 0640 and Dst files 0604; run as root, Src files are
// also owned by 1234:4321 and Dst files by 2222:3333, so that the two
// statuses of an entry can be told apart.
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
    // dangling Src link is skipped, and so is a link that leads to itself.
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

// Makes one side of a case: the item `<base>/<top>/<name>`, with link
// targets under "<base>/targets/<top>-<name>". Files get the mode of their
// side, and with `owners` its owner too.
void make_side(temp_tree &t, const std::string &base, const std::string &top,
               const std::string &name, const side &s, bool owners, uid_t uid, gid_t gid,
               mode_t perm)
{
    std::string rel = in(base, top + "/" + name);
    std::string target = in(base, "targets/" + top + "-" + name);
    auto set_owner_mode = [&](const std::string &file) {
        if (owners)
            t.owner_mode(file, uid, gid, perm);
        else
            t.chmod(file, perm);
        t.set_time(file, s.mtime, s.nsec);
    };
    switch (s.k) {
    case ABSENT:
        break;
    case REG:
        t.file(rel, s.size, s.mtime, s.nsec);
        set_owner_mode(rel);
        break;
    case DIR:
        t.dir(rel, s.mtime, s.nsec);
        break;
    case FIFO:
        t.fifo(rel, s.mtime, s.nsec);
        break;
    case LINK_REG:
        t.file(target, s.size, s.mtime, s.nsec);
        set_owner_mode(target);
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

void build_classification(temp_tree &t, const std::string &base, bool owners)
{
    t.dir(in(base, "src"));
    t.dir(in(base, "dst"));
    t.dir(in(base, "targets"));
    for (const class_case &c : class_cases) {
        make_side(t, base, "src", c.name, c.src, owners, SRC_UID, SRC_GID, SRC_PERM);
        make_side(t, base, "dst", c.name, c.dst, owners, DST_UID, DST_GID, DST_PERM);
    }
    t.symlink(in(base, "src/self_loop"), "self_loop");  // ELOOP: not there
    t.file(in(base, "dst/self_loop"), 1, T);
}

TEST(ScanClassification, EveryKindOfPair)
{
    // Only root can give files to other owners; the modes, sizes and times
    // still tell the two statuses apart without it.
    const bool owners = geteuid() == 0;
    temp_tree t;
    build_classification(t, "", owners);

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
            EXPECT_EQ(e->src_stat.uid, owners ? SRC_UID : geteuid());
            EXPECT_EQ(e->src_stat.gid, owners ? SRC_GID : getegid());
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
            EXPECT_EQ(e->dst_stat.uid, owners ? DST_UID : geteuid());
            EXPECT_EQ(e->dst_stat.gid, owners ? DST_GID : getegid());
        }
    }
    EXPECT_EQ(run.find("self_loop"), nullptr);
    EXPECT_EQ(codes.size(), expected_entries);
    EXPECT_EQ(run.list.entries.size(), expected_entries);
    // Nothing here is unreadable: links that lead nowhere are simply absent.
    EXPECT_EQ(run.result.not_compared, 0);
}

// ---------------------------------------------------------------------------
// Which parts of the trees take part.

void build_hidden(temp_tree &t, const std::string &base)
{
    t.file(in(base, "src/vis"), 1, T);
    t.file(in(base, "src/.hf"), 1, T);
    t.file(in(base, "src/..x"), 1, T);
    t.file(in(base, "src/..."), 1, T);
    t.file(in(base, "src/.hd/x"), 1, T);
    t.dir(in(base, "dst/.hd"));
    t.dir(in(base, "src/.hm"));
    t.file(in(base, "src/sub/.deep"), 1, T);
    t.file(in(base, "src/sub/.hdir/y"), 1, T);
    t.dir(in(base, "dst/sub/.hdir"));
}

TEST(ScanScope, HiddenNamesOnlyWithTheOption)
{
    temp_tree t;
    build_hidden(t, "");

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
    t.symlink("looping", "looping");

    const char *dsts[] = {"missing", "notdir", "dangling", "looping", "notdir/below"};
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
        EXPECT_EQ(run.notices[0].kind, CHECKING);
        EXPECT_EQ(run.notices[0].text, t.path("src"));
        // A Dst that is not there leaves nothing uncompared.
        EXPECT_EQ(run.result.not_compared, 0);
    }
}

TEST(ScanScope, SrcMissing)
{
    temp_tree t;
    t.file("dst/f", 1, T);
    scan_run run;
    run_scan(run, t.path("src"), t.path("dst"), true);
    EXPECT_EQ(run.result.entries, 0);
    ASSERT_EQ(run.notices.size(), 1u);
    EXPECT_EQ(run.notices[0].kind, OPENDIR_FAILED);
    EXPECT_EQ(run.notices[0].text, t.path("src"));
    // Src itself is the item that could not be read.
    EXPECT_EQ(run.result.not_compared, 1);
    EXPECT_EQ(run.result.first_not_compared, ".");

    // scan_pair itself says whether the directory was read.
    scan_options opt{t.path("src"), t.path("dst"), true, false};
    scan_result counted;
    EXPECT_EQ(scan_pair(run.list, opt, 0, 0, recorder(run), counted), 0);
    EXPECT_EQ(counted.not_compared, 1);
    opt.src_dir = t.path("dst");
    opt.dst_dir = t.path("src");
    EXPECT_EQ(scan_pair(run.list, opt, 0, 0, recorder(run), counted), 1);
    EXPECT_EQ(run.codes(), (std::map<std::string, int>{{"f", DIFF_FILE_NOT_IN_DST}}));
    EXPECT_EQ(counted.not_compared, 1);
    EXPECT_EQ(run.notice_texts(CHECKING), std::vector<std::string>{t.path("dst")});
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

// ---------------------------------------------------------------------------
// Links between directories and loops.

// Src: a/up leads back to Src, a/self to a itself, b is a link to a; p/q
// leads to r and r/q to p. Dst has real, empty directories wherever Src has
// a link, so that every link is a common directory whose Dst side is no
// ancestor: each is compared against its empty Dst directory, one level
// deep, and what it holds is missing there.
void build_loops(temp_tree &t, const std::string &base)
{
    t.file(in(base, "src/topf"), 1, T);
    t.file(in(base, "src/a/f"), 1, T);
    t.symlink(in(base, "src/a/up"), "..");
    t.symlink(in(base, "src/a/self"), ".");
    t.symlink(in(base, "src/a/loopmiss"), "..");
    t.symlink(in(base, "src/b"), "a");
    t.dir(in(base, "dst/a/up"));
    t.dir(in(base, "dst/a/self"));
    t.dir(in(base, "dst/b/up"));
    t.dir(in(base, "dst/b/self"));
    t.file(in(base, "src/p/pf"), 1, T);
    t.file(in(base, "src/r/rf"), 1, T);
    t.symlink(in(base, "src/p/q"), "../r");
    t.symlink(in(base, "src/r/q"), "../p");
    t.dir(in(base, "dst/p/q/q"));
    t.dir(in(base, "dst/r/q/q"));
}

void expect_loop_result(const scan_run &run)
{
    std::map<std::string, int> expected = {
        {"topf", DIFF_FILE_NOT_IN_DST},
        {"a/f", DIFF_FILE_NOT_IN_DST},
        {"a/loopmiss", DIFF_DIR_NOT_IN_DST},
        {"b/f", DIFF_FILE_NOT_IN_DST},
        {"b/loopmiss", DIFF_DIR_NOT_IN_DST},
        {"p/pf", DIFF_FILE_NOT_IN_DST},
        {"r/rf", DIFF_FILE_NOT_IN_DST},
        {"p/q/rf", DIFF_FILE_NOT_IN_DST},
        {"r/q/pf", DIFF_FILE_NOT_IN_DST},
        {"p/q/q/pf", DIFF_FILE_NOT_IN_DST},
        {"p/q/q/q", DIFF_DIR_NOT_IN_DST},
        {"r/q/q/rf", DIFF_FILE_NOT_IN_DST},
        {"r/q/q/q", DIFF_DIR_NOT_IN_DST},
    };
    for (const char *side : {"a", "b"}) {
        for (const char *n : {"topf"})
            expected[std::string(side) + "/up/" + n] = DIFF_FILE_NOT_IN_DST;
        for (const char *n : {"a", "b", "p", "r"})
            expected[std::string(side) + "/up/" + n] = DIFF_DIR_NOT_IN_DST;
        expected[std::string(side) + "/self/f"] = DIFF_FILE_NOT_IN_DST;
        for (const char *n : {"up", "self", "loopmiss"})
            expected[std::string(side) + "/self/" + n] = DIFF_DIR_NOT_IN_DST;
    }
    EXPECT_EQ(run.codes(), expected);
    EXPECT_EQ(sorted(run.queued(1)), (std::vector<std::string>{"a", "b", "p", "r"}));
    EXPECT_EQ(sorted(run.queued(2)), (std::vector<std::string>{"a/self", "a/up", "b/self", "b/up",
                                                               "p/q", "r/q"}));
    EXPECT_EQ(sorted(run.queued(3)), (std::vector<std::string>{"p/q/q", "r/q/q"}));
    EXPECT_TRUE(run.queued(4).empty());
    EXPECT_TRUE(run.notice_texts(MAX_LEVELS).empty());
    EXPECT_TRUE(run.notice_texts(OPENDIR_FAILED).empty());
}

TEST(ScanLinks, LoopsEndAndSiblingLinksCompare)
{
    temp_tree t;
    build_loops(t, "");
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
    build_loops(t, "");
    std::string long_dir = rel_of_length(t, PATH_MAX + 10);
    t.dir(long_dir);
    t.symlink(long_dir + "/s", t.path("src"));
    scan_run run;
    run_scan(run, t.path(long_dir + "/s"), t.path("dst"), true);
    expect_loop_result(run);
}

// A common directory that leads back to an ancestor on the Src side only
// (a backup in which Src's `loop -> .` became a real directory) is
// compared with its Dst side; one that leads back on both sides is not
// compared again, and the scan ends at once.
TEST(ScanLinks, LoopOnlyWhenBothSidesLeadBack)
{
    temp_tree t;
    for (const char *base : {"one", "both"}) {
        t.file(in(base, "src/a"), 1, T);
        t.file(in(base, "dst/a"), 1, T);
        t.symlink(in(base, "src/loop"), ".");
    }
    t.dir("one/dst/loop");
    t.symlink("both/dst/loop", ".");

    scan_run one;
    run_scan(one, t.path("one/src"), t.path("one/dst"), true);
    EXPECT_EQ(one.codes(), (std::map<std::string, int>{{"loop/a", DIFF_FILE_NOT_IN_DST},
                                                        {"loop/loop", DIFF_DIR_NOT_IN_DST}}));
    EXPECT_EQ(one.queued(1), std::vector<std::string>{"loop"});

    scan_run both;
    run_scan(both, t.path("both/src"), t.path("both/dst"), true);
    EXPECT_TRUE(both.list.entries.empty());
    EXPECT_TRUE(both.queued(1).empty());
    EXPECT_EQ(both.result.too_deep, 0);
    EXPECT_TRUE(both.notice_texts(MAX_LEVELS).empty());
}

// Dst reaches into Src through links: the directory a, and the file c, are
// the same items on both sides; b is a real copy.
void build_one_directory(temp_tree &t, const std::string &base)
{
    t.file(in(base, "src/a/f"), 1, T);
    t.file(in(base, "src/a/deep/g"), 1, T);
    t.file(in(base, "src/b/f"), 1, T);
    t.file(in(base, "src/c"), 1, T);
    t.file(in(base, "src/e"), 1, T);
    t.symlink(in(base, "dst/a"), t.path(in(base, "src/a")));
    t.dir(in(base, "dst/b"));
    t.symlink(in(base, "dst/c"), t.path(in(base, "src/c")));
}

// A pair whose two sides are one directory cannot hold a difference and is
// not walked: at the top (Src and Dst links to "/", or Dst a link to Src) the
// scan ends at once with nothing; below, the pair is not queued.
TEST(ScanLinks, OneDirectoryOnBothSidesIsNotWalked)
{
    temp_tree t;
    build_one_directory(t, "");
    t.symlink("root1", "/");
    t.symlink("root2", "/");
    t.symlink("srclink", t.path("src"));

    const std::pair<const char *, const char *> tops[] = {{"root1", "root2"}, {"src", "srclink"}};
    for (const auto &top : tops) {
        SCOPED_TRACE(top.first);
        scan_run run;
        run_scan(run, t.path(top.first), t.path(top.second), true, true);
        EXPECT_TRUE(run.list.entries.empty());
        EXPECT_TRUE(run.notices.empty());
        EXPECT_EQ(run.result.not_compared, 0);
        EXPECT_TRUE(run.queued(1).empty());
    }

    scan_run run;
    run_scan(run, t.path("src"), t.path("dst"), true);
    EXPECT_EQ(run.codes(), (std::map<std::string, int>{{"b/f", DIFF_FILE_NOT_IN_DST},
                                                        {"e", DIFF_FILE_NOT_IN_DST}}));
    EXPECT_EQ(run.queued(1), std::vector<std::string>{"b"});
    EXPECT_TRUE(run.queued(2).empty());
}

// ---------------------------------------------------------------------------
// Order of the entries as the scan produces them: level by level, pair by
// pair in queue order, and within a pair in readdir order.

const char *const order_common[] = {"a", "b", "c", "a/x", "a/y", "b/x", "c/z", "a/x/m", "c/z/n"};

void build_order(temp_tree &t, const std::string &base)
{
    for (const char *d : order_common) {
        t.dir(in(base, std::string("src/") + d));
        t.dir(in(base, std::string("dst/") + d));
    }
    for (const char *d : order_common)
        for (const char *f : {"f1", "f2", "f3"})
            t.file(in(base, std::string("src/") + d + "/" + f), 1, T);
    for (const char *f : {"t1", "t2", "t3", "t4"})
        t.file(in(base, std::string("src/") + f), 1, T);
    t.dir(in(base, "src/new1"));
    t.dir(in(base, "src/b/new2"));
}

TEST(ScanOrder, BreadthFirstInReaddirOrder)
{
    temp_tree t;
    build_order(t, "");

    scan_run run;
    run_scan(run, t.path("src"), t.path("dst"), true);

    // Walk the trees the same way from readdir itself.
    std::set<std::string> common_set(std::begin(order_common), std::end(order_common));
    std::vector<std::string> expected_names, expected_checks;
    std::vector<std::vector<std::string>> expected_queue(1, std::vector<std::string>{""});
    for (size_t level = 0; level < expected_queue.size(); ++level) {
        std::vector<std::string> next;
        for (const std::string &pair : expected_queue[level]) {
            expected_checks.push_back(t.path(pair.empty() ? "src" : "src/" + pair));
            for (const std::string &n : t.names(pair.empty() ? "src" : "src/" + pair)) {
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
        names.push_back(e.name.str());
    EXPECT_EQ(names, expected_names);
    for (size_t level = 1; level < expected_queue.size(); ++level)
        EXPECT_EQ(run.queued(static_cast<int>(level)), expected_queue[level]) << level;
    EXPECT_TRUE(run.queued(static_cast<int>(expected_queue.size())).empty());
    // "Checking" names the directories as they are read, Src first; the
    // others may be passed over to keep the pace.
    std::vector<std::string> checks = run.notice_texts(CHECKING);
    ASSERT_FALSE(checks.empty());
    EXPECT_EQ(checks[0], t.path("src"));
    EXPECT_TRUE(is_subsequence(checks, expected_checks));
}

// ---------------------------------------------------------------------------
// Depth: pairs down to level 14 are compared, nothing below is queued (the
// tree is build_depth's, engine_fixture.h).

TEST(ScanDepth, TwentyLevelsComparedToFifteenComponents)
{
    temp_tree t;
    depth_tree d = build_depth(t, "");

    scan_run run;
    run_scan(run, t.path("src"), t.path("dst"), true);
    std::map<std::string, int> expected;
    expected["f"] = DIFF_FILE_NOT_IN_DST;
    for (int i = 0; i < 14; ++i)
        expected[d.chain[i] + "/f"] = DIFF_FILE_NOT_IN_DST;
    expected[d.l14 + "/new15"] = DIFF_DIR_NOT_IN_DST;
    for (int i = 0; i < 20; ++i)
        expected[d.l14 + "/g" + std::to_string(i)] = DIFF_FILE_NOT_IN_DST;
    expected[d.e14 + "/h"] = DIFF_FILE_NOT_IN_DST;
    EXPECT_EQ(run.codes(), expected);

    size_t deepest = 0;
    for (const list_entry &e : run.list.entries)
        deepest = std::max<size_t>(deepest, std::count(e.name.begin(), e.name.end(), '/') + 1);
    EXPECT_EQ(deepest, 15u);

    EXPECT_EQ(sorted(run.notice_texts(MAX_LEVELS)),
              sorted({t.path("src/" + d.l14), t.path("src/" + d.e14)}));
    EXPECT_EQ(sorted(run.queued(14)), sorted({d.l14, d.e14}));
    EXPECT_TRUE(run.queued(15).empty());
    EXPECT_TRUE(run.notice_texts(OPENDIR_FAILED).empty());
    // What the depth leaves out was not unreadable.
    EXPECT_EQ(run.result.not_compared, 0);
    // It is counted: the common directories of the two level-14 pairs, the
    // first in the order of the scan.
    std::vector<std::string> left_out;
    for (const std::string &n : t.names("src/" + d.chain[12])) {
        if (n == "d14") {
            for (const std::string &m : t.names("src/" + d.l14))
                if (m == "d15" || m == "c15b")
                    left_out.push_back(d.l14 + "/" + m);
        } else if (n == "e14") {
            left_out.push_back(d.e14 + "/x");
        }
    }
    ASSERT_EQ(left_out.size(), 3u);
    EXPECT_EQ(run.result.too_deep, 3);
    EXPECT_EQ(run.result.first_too_deep, left_out[0]);
}

// ---------------------------------------------------------------------------
// The same report at any thread count, of every tree above and of small
// versions of the trees the scan is tuned on.

void build_long_names(temp_tree &t, const std::string &base)
{
    std::string rel = std::string(120, 'a') + "/" + std::string(120, 'b') + "/" +
                      std::string(120, 'c');
    t.dir(in(base, "dst/" + rel));
    t.file(in(base, "src/" + rel + "/" + std::string(255, 'n')), 3, T + 1);
    t.file(in(base, "dst/" + rel + "/" + std::string(255, 'n')), 3, T);
    t.dir(in(base, "src/" + rel + "/" + std::string(200, 'm')));
    t.file(in(base, "dst/" + rel + "/only-in-dst"), 3, T);
}

// Small versions of the trees the scan is tuned on. `names` names in one
// directory with a difference of every kind spread through them: a few
// common subdirectories and Src-only ones, hidden names.
void build_mixed_names(temp_tree &t, const std::string &dir, int names, int seed)
{
    for (int k = 0; k < names; ++k) {
        std::string n = (k % 41 == 0 ? "." : "") + std::string("n") + std::to_string(k * 7919 % 10007);
        int v = (k * 31 + seed) % 23;
        if (v == 0) {  // a common subdirectory, with something inside
            t.file(in(dir, "src/" + n + "/x"), 1, T);
            t.file(in(dir, "dst/" + n + "/x"), 2, T);
        } else if (v == 1) {  // a directory not in Dst
            t.file(in(dir, "src/" + n + "/y"), 1, T);
        } else {
            t.file(in(dir, "src/" + n), 3, T + (v == 2 ? 1 : 0));
            if (v == 3)
                continue;  // not in Dst
            t.file(in(dir, "dst/" + n), v == 4 ? 4 : 3, T + (v == 5 ? 1 : 0));
        }
    }
}

// Wide: three levels of four subdirectories, a few names each; a chain 18
// deep with two side branches a level (the deepest below the depth limit);
// a binary tree six levels deep.
void build_shape_wide(temp_tree &t, const std::string &base)
{
    std::vector<std::string> level{""};
    for (int l = 0; l < 3; ++l) {
        std::vector<std::string> next;
        for (const std::string &d : level)
            for (int i = 0; i < 4; ++i)
                next.push_back(d + "w" + std::to_string(i) + "/");
        level = next;
    }
    for (size_t i = 0; i < level.size(); ++i) {
        t.file(in(base, "src/" + level[i] + "f"), 1, T + static_cast<int64_t>(i % 3));
        t.file(in(base, "dst/" + level[i] + "f"), 1, T);
        t.file(in(base, "src/" + level[i] + "g"), 1, T);
    }
    std::string chain;
    for (int l = 0; l < 18; ++l) {
        chain += "c" + std::to_string(l) + "/";
        for (int b = 0; b < 2; ++b) {
            std::string side = chain + "b" + std::to_string(b) + "/";
            t.file(in(base, "src/" + side + "h"), 1, T + b);
            t.file(in(base, "dst/" + side + "h"), 1, T);
        }
    }
    std::vector<std::string> bin{"bin/"};
    for (int l = 0; l < 6; ++l) {
        std::vector<std::string> next;
        for (const std::string &d : bin)
            for (const char *c : {"l/", "r/"})
                next.push_back(d + c);
        bin = next;
    }
    for (size_t i = 0; i < bin.size(); ++i) {
        t.file(in(base, "src/" + bin[i] + "leaf"), 1, T);
        if (i % 5 != 0)
            t.file(in(base, "dst/" + bin[i] + "leaf"), 1, T + static_cast<int64_t>(i % 2));
        else
            t.dir(in(base, "dst/" + bin[i]));
    }
}

// One directory of 3,000 names at the top, and one of 2,500 below it.
void build_shape_flat(temp_tree &t, const std::string &base)
{
    build_mixed_names(t, base, 3000, 1);
    t.dir(in(base, "dst/sub"));
    for (int k = 0; k < 2500; ++k) {
        t.file(in(base, "src/sub/m" + std::to_string(k)), 1, T + (k % 9 == 0));
        if (k % 13 != 0)
            t.file(in(base, "dst/sub/m" + std::to_string(k)), 1, T);
    }
}

// Every fixture tree, compared both ways, with and without hidden names:
// the worker threads give exactly the single-threaded report, also with the
// names of each directory of more than a few names compared in slices.
TEST(ScanThreads, SameReportAtAnyThreadCount)
{
    struct tree_case {
        const char *name;
        std::function<void(temp_tree &, const std::string &)> build;
    };
    const tree_case cases[] = {
        {"classification", [](temp_tree &t, const std::string &b) { build_classification(t, b, false); }},
        {"hidden", build_hidden},
        {"loops", build_loops},
        {"one_directory", build_one_directory},
        {"order", build_order},
        {"depth", [](temp_tree &t, const std::string &b) { build_depth(t, b); }},
        {"long_names", build_long_names},
        {"shape_wide", build_shape_wide},
        {"shape_flat", build_shape_flat},
        {"shape_differ", build_shape_differ},
    };
    temp_tree t;
    for (const tree_case &c : cases) {
        c.build(t, c.name);
        for (bool back : {false, true}) {
            for (bool hidden : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + (back ? " dst->src" : " src->dst") +
                             (hidden ? " hidden" : ""));
                std::string from = t.path(in(c.name, back ? "dst" : "src"));
                std::string to = t.path(in(c.name, back ? "src" : "dst"));
                scan_run one;
                scan_with(one, from, to, true, hidden, 1);
                for (int threads : {2, 4, 16, 64, 0}) {
                    for (int slice : {scan_options().slice_names, 7, 1000}) {
                        SCOPED_TRACE(std::to_string(threads) + " threads, slices of " +
                                     std::to_string(slice));
                        scan_run many;
                        scan_with(many, from, to, true, hidden, threads, slice);
                        expect_same_report(one, many);
                    }
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The counts of the scan.

// The counts of a scan: what was opened, compared and found. Hidden names
// left out, dangling links and the Dst side's own names are not counted;
// a directory queued or listed is an item compared.
TEST(ScanProgress, CountsOfTheWholeScan)
{
    temp_tree t;
    t.file("src/a", 1, T);  // 1
    t.file("src/b", 1, T);
    t.file("dst/b", 1, T);  // equal
    t.file("src/c", 1, T + 1);
    t.file("dst/c", 1, T);  // 2
    t.file("src/.h", 1, T);  // 1 with hidden names
    t.symlink("src/dangling", t.path("nowhere"));
    t.file("dst/only_in_dst", 1, T);
    t.file("src/s/x", 1, T);
    t.file("dst/s/x", 1, T);
    t.file("src/s/y", 1, T);  // 1
    t.dir("src/n");           // 6
    t.file("src/n/inside", 1, T);
    struct count_case {
        bool subdirs, hidden;
        int64_t dirs, items, differences;
    };
    const count_case cases[] = {
        {true, false, 2, 7, 4},
        {false, false, 1, 5, 3},
        {true, true, 2, 8, 5},
    };
    for (const count_case &c : cases) {
        SCOPED_TRACE(std::string(c.subdirs ? "subdirs" : "top") + (c.hidden ? " hidden" : ""));
        scan_run run;
        run_scan(run, t.path("src"), t.path("dst"), c.subdirs, c.hidden);
        EXPECT_EQ(run.result.counts.dirs, c.dirs);
        EXPECT_EQ(run.result.counts.items, c.items);
        EXPECT_EQ(run.result.counts.differences, c.differences);
        EXPECT_EQ(run.result.counts.differences, run.result.entries);
    }
}

// On the way the counts come just before each "Checking", on the calling
// thread, and only grow; the first is all zero (nothing is compared before
// the top directory).
TEST(ScanProgress, CountsGrowWithEachChecking)
{
    temp_tree t;
    for (int i = 0; i < 20; ++i) {
        for (int j = 0; j < 20; ++j) {
            std::string rel = "d" + std::to_string(i) + "/e" + std::to_string(j);
            t.file("src/" + rel + "/f", 1, T);
            t.dir("dst/" + rel);
        }
    }
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        scan_run run;
        std::vector<scan_counts> seen;
        std::vector<size_t> at;  // notices recorded before each count
        int off_thread = 0;
        const std::thread::id scanning = std::this_thread::get_id();
        scan_reporter rep = recorder(run);
        rep.progress = [&](const scan_counts &c) {
            if (std::this_thread::get_id() != scanning)
                ++off_thread;
            seen.push_back(c);
            at.push_back(run.notices.size());
        };
        scan_options opt;
        opt.src_dir = t.path("src");
        opt.dst_dir = t.path("dst");
        opt.subdirs = true;
        opt.threads = threads;
        run.result = scan_tree(run.list, opt, rep);
        EXPECT_EQ(off_thread, 0);
        EXPECT_EQ(run.result.counts.dirs, 1 + 20 + 400);
        EXPECT_EQ(run.result.counts.items, 20 + 400 + 400);
        EXPECT_EQ(run.result.counts.differences, 400);
        ASSERT_EQ(seen.size(), run.notice_texts(CHECKING).size());
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen[0].dirs + seen[0].items + seen[0].differences, 0);
        for (size_t k = 0; k < seen.size(); ++k) {
            ASSERT_LT(at[k], run.notices.size());
            EXPECT_EQ(run.notices[at[k]].kind, CHECKING) << k;
            if (k > 0) {
                EXPECT_GE(seen[k].dirs, seen[k - 1].dirs);
                EXPECT_GE(seen[k].items, seen[k - 1].items);
                EXPECT_GE(seen[k].differences, seen[k - 1].differences);
            }
            EXPECT_LE(seen[k].dirs, run.result.counts.dirs);
            EXPECT_LE(seen[k].items, run.result.counts.items);
            EXPECT_LE(seen[k].differences, run.result.counts.differences);
        }
    }
}

}  // namespace
