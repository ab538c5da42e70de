// Tests of the comparison engine on real directory trees: classification of
// every kind of item pair, hidden names, links and loops, depth, order of the
// results, notices, items that cannot be compared, the same report at any
// thread count, and the two sort orders.
#include <grp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/child.h"
#include "common/entries.h"
#include "common/files.h"
#include "base/allocator.h"
#include "engine/compare/pending.h"
#include "engine/compare/serial_scan.h"
#include "engine/engine.h"
#include "engine/store/entry_blocks.h"
#include "engine/store/sort_threads.h"
#include "engine/store/store_access.h"

namespace {

const int64_t T = 1600000000;  // a base modification time, whole seconds

enum notice_kind { CHECKING, OPENDIR_FAILED, MAX_LEVELS };

struct notice {
    notice_kind kind;
    std::string text;
};

struct scan_run {
    entry_list list;
    std::vector<notice> notices;
    scan_result result;
    std::atomic<int> off_thread{0};  // notices that came on another thread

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

    std::vector<std::string> notice_texts(notice_kind kind) const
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
        const pending_table *pending = pending_of(list);
        if (pending && level < static_cast<int>(pending->levels.size()))
            for (const pending_dir &p : pending->levels[level])
                v.push_back(p.path);
        return v;
    }
};

// Records every notice, and counts those that do not come on the thread
// that scans: the UI draws from them.
scan_reporter recorder(scan_run &run)
{
    const std::thread::id scanning = std::this_thread::get_id();
    auto record = [&run, scanning](notice_kind kind) {
        return [&run, scanning, kind](const std::string &text) {
            if (std::this_thread::get_id() != scanning) {
                ++run.off_thread;
                return;
            }
            run.notices.push_back(notice{kind, text});
        };
    };
    scan_reporter rep;
    rep.checking = record(CHECKING);
    rep.opendir_failed = record(OPENDIR_FAILED);
    rep.max_levels = record(MAX_LEVELS);
    return rep;
}

void scan_with(scan_run &run, const std::string &src, const std::string &dst, bool subdirs,
               bool hidden, int threads, int slice_names = scan_options().slice_names,
               size_t layout_min_entries = scan_options().layout_min_entries)
{
    scan_options opt;
    opt.src_dir = src;
    opt.dst_dir = dst;
    opt.subdirs = subdirs;
    opt.include_hidden = hidden;
    opt.threads = threads;
    opt.slice_names = slice_names;
    opt.layout_min_entries = layout_min_entries;
    opt.keep_not_compared = true;
    clear_entries(run.list);
    run.notices.clear();
    run.result = scan_tree(run.list, opt, recorder(run));
    EXPECT_EQ(run.result.entries, entry_count(run.list));
    EXPECT_EQ(run.off_thread.load(), 0);
    EXPECT_EQ(run.result.not_compared == 0, run.result.first_not_compared.empty())
        << run.result.not_compared << " " << run.result.first_not_compared;
    // Every item not compared is kept, the first of them first.
    EXPECT_EQ(run.result.not_compared_items.size(), static_cast<size_t>(run.result.not_compared));
    if (!run.result.not_compared_items.empty()) {
        EXPECT_EQ(run.result.not_compared_items[0].path, run.result.first_not_compared);
    }
}

// The items not compared as "<reason> <errno> <path>".
std::vector<std::string> item_texts(const scan_result &r)
{
    std::vector<std::string> v;
    for (const not_compared_item &i : r.not_compared_items)
        v.push_back(std::to_string(i.reason) + " " + std::to_string(i.error) + " " + i.path);
    return v;
}

std::string status_text(const item_status &s)
{
    return std::to_string(s.size) + "/" + std::to_string(s.mtime) + "/" + std::to_string(s.mode) +
           "/" + std::to_string(s.uid) + "/" + std::to_string(s.gid);
}

// Two scans of the same trees gave the same report: every entry with all
// its fields, in the same order; the same pending table; the same notices
// but "checking", in the same order; the same result.
void expect_same_report(const scan_run &a, const scan_run &b)
{
    ASSERT_EQ(a.list.entries.size(), b.list.entries.size());
    for (size_t i = 0; i < a.list.entries.size(); ++i) {
        const list_entry &x = a.list.entries[i], &y = b.list.entries[i];
        ASSERT_EQ(x.name, y.name) << i;
        EXPECT_EQ(x.diff_code, y.diff_code) << x.name;
        EXPECT_EQ(x.selected, y.selected) << x.name;
        EXPECT_EQ(status_text(x.src_stat), status_text(y.src_stat)) << x.name;
        EXPECT_EQ(status_text(x.dst_stat), status_text(y.dst_stat)) << x.name;
    }
    ASSERT_NE(pending_of(a.list), nullptr);
    ASSERT_NE(pending_of(b.list), nullptr);
    const std::vector<std::vector<pending_dir>> &pa = pending_of(a.list)->levels,
                                                &pb = pending_of(b.list)->levels;
    ASSERT_EQ(pa.size(), pb.size());
    for (size_t l = 0; l < pa.size(); ++l) {
        const std::vector<pending_dir> &x = pa[l], &y = pb[l];
        ASSERT_EQ(x.size(), y.size()) << "level " << l;
        for (size_t i = 0; i < x.size(); ++i) {
            EXPECT_EQ(x[i].path, y[i].path) << l << " " << i;
            EXPECT_EQ(x[i].dev, y[i].dev) << x[i].path;
            EXPECT_EQ(x[i].ino, y[i].ino) << x[i].path;
            EXPECT_EQ(x[i].dst_dev, y[i].dst_dev) << x[i].path;
            EXPECT_EQ(x[i].dst_ino, y[i].dst_ino) << x[i].path;
            EXPECT_EQ(x[i].parent, y[i].parent) << x[i].path;
        }
    }
    auto others = [](const scan_run &r) {
        std::vector<std::string> v;
        for (const notice &n : r.notices)
            if (n.kind != CHECKING)
                v.push_back(std::to_string(n.kind) + " " + n.text);
        return v;
    };
    EXPECT_EQ(others(a), others(b));
    EXPECT_EQ(a.result.entries, b.result.entries);
    EXPECT_EQ(a.result.not_compared, b.result.not_compared);
    EXPECT_EQ(a.result.first_not_compared, b.result.first_not_compared);
    EXPECT_EQ(item_texts(a.result), item_texts(b.result));
    EXPECT_EQ(a.result.too_deep, b.result.too_deep);
    EXPECT_EQ(a.result.first_too_deep, b.result.first_too_deep);
    EXPECT_EQ(a.result.alloc_failed.kind, b.result.alloc_failed.kind);
    EXPECT_EQ(a.result.counts.dirs, b.result.counts.dirs);
    EXPECT_EQ(a.result.counts.items, b.result.counts.items);
    EXPECT_EQ(a.result.counts.differences, b.result.counts.differences);
}

// The scan of every test: single-threaded into `run`, and checked against
// the same scan on four worker threads.
void run_scan(scan_run &run, const std::string &src, const std::string &dst, bool subdirs,
              bool hidden = false)
{
    scan_with(run, src, dst, subdirs, hidden, 1);
    scan_run many;
    scan_with(many, src, dst, subdirs, hidden, 4);
    expect_same_report(run, many);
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

bool is_subsequence(const std::vector<std::string> &part, const std::vector<std::string> &whole)
{
    size_t at = 0;
    for (const std::string &s : part) {
        while (at < whole.size() && whole[at] != s)
            ++at;
        if (at == whole.size())
            return false;
        ++at;
    }
    return true;
}

// `rel` below `base` ("" is the root of the tree).
std::string in(const std::string &base, const std::string &rel)
{
    return base.empty() ? rel : base + "/" + rel;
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
// Items that cannot be compared. Root passes every permission check, so as
// root these scans run in a child process that has dropped to uid and gid
// 65534; as another user they run as that user.

// Runs `body` unprivileged (as above) in a child process and returns what
// it printed. Sets `skip` when the child cannot be made to see the tree.
std::string run_unprivileged(const temp_tree &t, const std::function<std::string()> &body,
                             std::string &skip)
{
    if (!t.open_to_others()) {
        skip = "uid 65534 cannot reach " + t.root() + " (a parent directory is not searchable)";
        return std::string();
    }
    int status = 0;
    std::string out = in_child([&](int fd) {
        if (!write_text(fd, body()))
            _exit(1);
    }, status, as_user::unprivileged);
    EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == cannot_drop_status)
        skip = "cannot drop to uid and gid 65534";
    else
        EXPECT_EQ(code, 0);
    return out;
}

// One scan as the lines "E<code> <name>" per entry, "N<kind> <text>" per
// notice but "checking", "I<reason> <errno> <path>" per item not compared
// and "R<count> <first>".
std::string report_lines(const scan_run &run)
{
    std::string out;
    for (const list_entry &e : run.list.entries)
        out += "E" + std::to_string(e.diff_code) + " " + e.name + "\n";
    for (const notice &n : run.notices)
        if (n.kind != CHECKING)
            out += "N" + std::to_string(n.kind) + " " + n.text + "\n";
    for (const std::string &i : item_texts(run.result))
        out += "I" + i + "\n";
    out += "R" + std::to_string(run.result.not_compared) + " " + run.result.first_not_compared +
           "\n";
    return out;
}

// An item not compared as child_report::items holds it.
std::string item_text(not_compared_reason why, int error, const std::string &path)
{
    return std::to_string(why) + " " + std::to_string(error) + " " + path;
}

// The same item for each of `names` below `dir` ("" for the top).
std::vector<std::string> items_for(not_compared_reason why, int error, const std::string &dir,
                                   const std::vector<std::string> &names)
{
    std::vector<std::string> v;
    for (const std::string &n : names)
        v.push_back(item_text(why, error, dir.empty() ? n : dir + "/" + n));
    return v;
}

// What the unprivileged scan found.
struct child_report {
    std::set<std::string> entries;  // "<code> <name>"
    std::vector<std::string> failed;  // opendir_failed texts
    std::vector<std::string> too_deep;
    int not_compared = -1;
    std::string first;
    std::vector<std::string> items;  // "<reason> <errno> <path>"
};

child_report parse_report(const std::string &lines)
{
    child_report r;
    size_t pos = 0;
    while (pos < lines.size()) {
        size_t nl = lines.find('\n', pos);
        if (nl == std::string::npos)
            nl = lines.size();
        std::string line = lines.substr(pos, nl - pos);
        pos = nl + 1;
        if (line.empty())
            continue;
        if (line[0] == 'E') {
            r.entries.insert(line.substr(1));
        } else if (line.compare(0, 3, "N" + std::to_string(OPENDIR_FAILED) + " ") == 0) {
            r.failed.push_back(line.substr(3));
        } else if (line.compare(0, 3, "N" + std::to_string(MAX_LEVELS) + " ") == 0) {
            r.too_deep.push_back(line.substr(3));
        } else if (line[0] == 'I') {
            r.items.push_back(line.substr(1));
        } else if (line[0] == 'R') {
            size_t sp = line.find(' ');
            r.not_compared = atoi(line.substr(1, sp - 1).c_str());
            r.first = line.substr(sp + 1);
        }
    }
    return r;
}

// Scans src against dst unprivileged, single-threaded and on four threads;
// both must give the same report. Returns false (with `skip` set) when the
// scan could not run.
bool scan_unprivileged(const temp_tree &t, const std::string &src, const std::string &dst,
                       child_report &out, std::string &skip)
{
    std::string lines = run_unprivileged(
        t,
        [&] {
            std::string both;
            for (int threads : {1, 4}) {
                scan_run run;
                scan_with(run, src, dst, true, false, threads);
                both += report_lines(run) + "--\n";
            }
            return both;
        },
        skip);
    if (!skip.empty())
        return false;
    size_t cut = lines.find("--\n");
    EXPECT_NE(cut, std::string::npos) << lines;
    if (cut == std::string::npos)
        return false;
    std::string one = lines.substr(0, cut);
    EXPECT_EQ(one + "--\n" + one + "--\n", lines) << "the threads disagree";
    out = parse_report(one);
    return true;
}

// The tree must be reachable by the unprivileged user: the root searchable
// by all (run_unprivileged opens it), every item created with group and
// others allowed to read.
struct reachable_tree {
    mode_t old_mask = umask(022);
    temp_tree t;
    ~reachable_tree() { umask(old_mask); }
};

// A Dst directory that exists but cannot be searched does not make its
// items absent: they are not listed, and they are counted.
TEST(ScanFailures, DstDirectoryNotSearchable)
{
    for (mode_t mode : {mode_t(0), mode_t(0644)}) {
        SCOPED_TRACE(mode);
        reachable_tree r;
        temp_tree &t = r.t;
        t.file("src/top", 1, T);
        t.file("src/locked/same", 4, T);
        t.file("dst/locked/same", 4, T);
        t.file("src/locked/newer", 4, T + 1);
        t.file("dst/locked/newer", 4, T);
        t.file("src/locked/sub/x", 1, T);
        t.dir("dst/locked/sub");
        t.file("src/zlast", 1, T);
        std::vector<std::string> order = t.names("src/locked");
        t.chmod("dst/locked", mode);

        child_report rep;
        std::string skip;
        if (!scan_unprivileged(t, t.path("src"), t.path("dst"), rep, skip))
            GTEST_SKIP() << skip;
        EXPECT_EQ(rep.entries, (std::set<std::string>{"1 top", "1 zlast"}));
        EXPECT_TRUE(rep.failed.empty());
        EXPECT_EQ(rep.not_compared, 3);
        EXPECT_EQ(rep.first, "locked/" + order[0]);
        EXPECT_EQ(rep.items, items_for(NOT_EXAMINED_DST, EACCES, "locked", order));
    }
}

// A Dst whose own path cannot be searched (its parent has mode 000) leaves
// every item of the top uncompared; one that does not exist makes them all
// absent (ScanScope.DstMissingOrNotADirectory).
TEST(ScanFailures, DstParentNotSearchable)
{
    reachable_tree r;
    temp_tree &t = r.t;
    t.file("src/f", 1, T);
    t.file("src/d/g", 1, T);
    t.dir("closed/dst");
    std::vector<std::string> order = t.names("src");
    t.chmod("closed", 0);

    child_report rep;
    std::string skip;
    if (!scan_unprivileged(t, t.path("src"), t.path("closed/dst"), rep, skip))
        GTEST_SKIP() << skip;
    EXPECT_TRUE(rep.entries.empty());
    EXPECT_EQ(rep.not_compared, 2);
    EXPECT_EQ(rep.first, order[0]);
    EXPECT_EQ(rep.items, items_for(NOT_SEARCHED_DST, EACCES, "", order));
}

// A Src directory that cannot be opened shows "opendir failed" and is
// counted; the rest of the report is intact. Src itself counts as ".".
TEST(ScanFailures, SrcDirectoryNotReadable)
{
    for (mode_t mode : {mode_t(0311), mode_t(0)}) {
        SCOPED_TRACE(mode);
        reachable_tree r;
        temp_tree &t = r.t;
        t.file("src/top", 1, T);
        t.file("src/open/x", 1, T);
        t.dir("dst/open");
        t.file("src/locked/inner", 1, T);
        t.dir("dst/locked");
        t.file("src/zlast", 1, T);
        t.chmod("src/locked", mode);

        child_report rep;
        std::string skip;
        if (!scan_unprivileged(t, t.path("src"), t.path("dst"), rep, skip))
            GTEST_SKIP() << skip;
        EXPECT_EQ(rep.entries, (std::set<std::string>{"1 top", "1 open/x", "1 zlast"}));
        EXPECT_EQ(rep.failed, std::vector<std::string>{t.path("src/locked")});
        EXPECT_EQ(rep.not_compared, 1);
        EXPECT_EQ(rep.first, "locked");
        EXPECT_EQ(rep.items, std::vector<std::string>{item_text(NOT_OPENED_SRC_DIR, EACCES, "locked")});

        child_report top;
        ASSERT_TRUE(scan_unprivileged(t, t.path("src/locked"), t.path("dst/locked"), top, skip));
        EXPECT_TRUE(top.entries.empty());
        EXPECT_EQ(top.failed, std::vector<std::string>{t.path("src/locked")});
        EXPECT_EQ(top.not_compared, 1);
        EXPECT_EQ(top.first, ".");
        EXPECT_EQ(top.items, std::vector<std::string>{item_text(NOT_OPENED_SRC_DIR, EACCES, ".")});
    }
}

// A Src directory that can be read but not searched lists its names, but
// none of them can be examined: each is counted.
TEST(ScanFailures, SrcNamesInUnsearchableDirectory)
{
    reachable_tree r;
    temp_tree &t = r.t;
    t.file("src/top", 1, T);
    t.file("src/locked/a", 1, T);
    t.file("src/locked/b", 1, T);
    t.dir("src/locked/c");
    t.dir("dst/locked");
    std::vector<std::string> order = t.names("src/locked");
    t.chmod("src/locked", 0644);

    child_report rep;
    std::string skip;
    if (!scan_unprivileged(t, t.path("src"), t.path("dst"), rep, skip))
        GTEST_SKIP() << skip;
    EXPECT_EQ(rep.entries, (std::set<std::string>{"1 top"}));
    EXPECT_TRUE(rep.failed.empty());
    EXPECT_EQ(rep.not_compared, 3);
    EXPECT_EQ(rep.first, "locked/" + order[0]);
    EXPECT_EQ(rep.items, items_for(NOT_EXAMINED_SRC, EACCES, "locked", order));
}

// Src renamed away after its top was opened: the top is still read through
// its handle, the common subdirectory can no longer be opened and is
// counted, so the report does not look whole.
TEST(ScanFailures, SrcRenamedAwayDuringTheScan)
{
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        temp_tree t;
        t.file("src/top", 1, T);
        t.file("src/sub/f", 1, T);
        t.dir("dst/sub");
        scan_run run;
        scan_reporter rep = recorder(run);
        bool moved = false;
        auto record = rep.checking;
        rep.checking = [&](const std::string &dir) {
            if (!moved)
                moved = rename(t.path("src").c_str(), t.path("gone").c_str()) == 0;
            record(dir);
        };
        scan_options opt{t.path("src"), t.path("dst"), true, false};
        opt.threads = threads;
        run.result = scan_tree(run.list, opt, rep);
        ASSERT_TRUE(moved);
        EXPECT_EQ(run.codes(), (std::map<std::string, int>{{"top", DIFF_FILE_NOT_IN_DST}}));
        EXPECT_EQ(run.notice_texts(OPENDIR_FAILED), std::vector<std::string>{t.path("src/sub")});
        EXPECT_EQ(run.result.not_compared, 1);
        EXPECT_EQ(run.result.first_not_compared, "sub");
        EXPECT_EQ(rename(t.path("gone").c_str(), t.path("src").c_str()), 0);
    }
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
// Depth: pairs down to level 14 are compared, nothing below is queued.

struct depth_tree {
    std::vector<std::string> chain;  // d1, d1/d2, ... d1/../d20
    std::string l14, e14;            // the two level-14 pairs
};

depth_tree build_depth(temp_tree &t, const std::string &base)
{
    depth_tree d;
    std::string rel;
    for (int i = 1; i <= 20; ++i) {
        rel += (i > 1 ? "/d" : "d") + std::to_string(i);
        d.chain.push_back(rel);
        t.dir(in(base, "src/" + rel));
        t.dir(in(base, "dst/" + rel));
    }
    // Each level of the chain, and the top, has a file only in Src.
    t.file(in(base, "src/f"), 1, T);
    for (const std::string &c : d.chain)
        t.file(in(base, "src/" + c + "/f"), 1, T);
    // The level-14 pair d1/../d14 also has a second common directory, a
    // directory only in Src and many files, which must all be compared
    // whatever their place relative to the common directories.
    d.l14 = d.chain[13];
    t.dir(in(base, "src/" + d.l14 + "/c15b/deeper"));
    t.dir(in(base, "dst/" + d.l14 + "/c15b/deeper"));
    t.file(in(base, "src/" + d.l14 + "/c15b/g"), 1, T);
    t.dir(in(base, "src/" + d.l14 + "/new15"));
    for (int i = 0; i < 20; ++i)
        t.file(in(base, "src/" + d.l14 + "/g" + std::to_string(i)), 1, T);
    // A second level-14 pair with a common subdirectory.
    d.e14 = d.chain[12] + "/e14";
    t.file(in(base, "src/" + d.e14 + "/h"), 1, T);
    t.file(in(base, "src/" + d.e14 + "/x/h"), 1, T);
    t.dir(in(base, "dst/" + d.e14 + "/x"));
    return d;
}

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
// The same report at any thread count, and what the threads must not do.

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

// Every file an entry: Dst holds the directories only.
void build_shape_differ(temp_tree &t, const std::string &base)
{
    for (int d = 0; d < 30; ++d) {
        std::string dir = "d" + std::to_string(d % 6) + "/e" + std::to_string(d);
        t.dir(in(base, "dst/" + dir));
        for (int k = 0; k < 40; ++k)
            t.file(in(base, "src/" + dir + "/f" + std::to_string(k)), 1, T);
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

// The value of `field` (with its line's end) in a thread's status file.
std::string status_value(const std::string &file, const char *field)
{
    std::string value;
    FILE *f = fopen(file.c_str(), "r");
    char line[256];
    while (f && fgets(line, sizeof line, f))
        if (strncmp(line, field, strlen(field)) == 0)
            value = line + strlen(field);
    if (f)
        fclose(f);
    return value;
}

// The value of `field` in /proc/.../status of the calling thread.
std::string own_status(const char *field)
{
    return status_value("/proc/thread-self/status", field);
}

// The value of `field` in /proc/.../status of every thread of this process
// that the scan started (its workers are called "brindel-scan").
std::vector<std::string> worker_status(const char *field)
{
    std::vector<std::string> values;
    ::DIR *d = opendir("/proc/self/task");
    if (!d)
        return values;
    while (const struct dirent *de = readdir(d)) {
        if (de->d_name[0] == '.')
            continue;
        const std::string status = "/proc/self/task/" + std::string(de->d_name) + "/status";
        if (status_value(status, "Name:") == "\tbrindel-scan\n")
            values.push_back(status_value(status, field));
    }
    closedir(d);
    return values;
}

// Threads of this process called one of `names`, each counted once.
int threads_called(std::initializer_list<const char *> names)
{
    int n = 0;
    ::DIR *d = opendir("/proc/self/task");
    if (!d)
        return -1;
    while (const struct dirent *de = readdir(d)) {
        if (de->d_name[0] == '.')
            continue;
        FILE *f = fopen(("/proc/self/task/" + std::string(de->d_name) + "/comm").c_str(), "r");
        char comm[64] = "";
        if (f) {
            if (!fgets(comm, sizeof comm, f))
                comm[0] = '\0';
            fclose(f);
        }
        for (const char *name : names)
            if (std::string(name) + "\n" == comm) {
                ++n;
                break;
            }
    }
    closedir(d);
    return n;
}

// Threads of this process that the scan started: its workers are called
// "brindel-scan", and "brindel-idle" while they wait for the next scan.
int scan_workers() { return threads_called({"brindel-scan"}); }
int kept_threads() { return threads_called({"brindel-scan", "brindel-idle"}); }

// The names of this process's threads, for a failure's message.
std::string thread_names()
{
    std::string names;
    ::DIR *d = opendir("/proc/self/task");
    while (const struct dirent *de = d ? readdir(d) : nullptr) {
        if (de->d_name[0] == '.')
            continue;
        FILE *f = fopen(("/proc/self/task/" + std::string(de->d_name) + "/comm").c_str(), "r");
        char comm[64] = "";
        if (f) {
            if (!fgets(comm, sizeof comm, f))
                comm[0] = '\0';
            fclose(f);
        }
        names += comm;
    }
    if (d)
        closedir(d);
    return names;
}

long address_space_kib()
{
    FILE *f = fopen("/proc/self/status", "r");
    long kib = -1;
    char line[256];
    while (f && fgets(line, sizeof line, f))
        if (strncmp(line, "VmSize:", 7) == 0)
            kib = atol(line + 7);
    if (f)
        fclose(f);
    return kib;
}

// Threads of this process.
int process_threads()
{
    int n = 0;
    ::DIR *d = opendir("/proc/self/task");
    if (!d)
        return -1;
    while (const struct dirent *de = readdir(d))
        n += de->d_name[0] != '.';
    closedir(d);
    return n;
}

// Waits until `holds` does, at most ten seconds; whether it does.
template <class Holds>
bool comes_true(Holds holds)
{
    for (int i = 0; i < 10000; ++i) {
        if (holds())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return holds();
}

// Threads 0 uses one worker per processor the scan may run on, at most 16,
// and no worker at all on one processor; an explicit count is used as it
// is. The workers are counted while "Maximum Levels Reached!" is given, in
// the middle of the scan.
TEST(ScanThreads, WorkerCountFollowsTheProcessors)
{
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    const int procs = CPU_COUNT(&all);
    auto first = [&](int n) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < n; ++c)
            if (CPU_ISSET(c, &all)) {
                CPU_SET(c, &set);
                ++taken;
            }
        return set;
    };
    temp_tree t;
    build_depth(t, "");
    struct row {
        int processors;
        int threads;
        int workers;
    };
    std::vector<row> rows = {{1, 0, 0}, {1, 3, 3}, {procs, 0, std::min(procs, 16)},
                             {procs, 1, 0}};
    if (procs >= 2)
        rows.push_back({2, 0, 2});
    for (const row &r : rows) {
        SCOPED_TRACE(std::to_string(r.processors) + " processors, threads " +
                     std::to_string(r.threads));
        // The workers of the scan before go back to waiting for the next
        // one as soon as they wake (and are called so then).
        for (int i = 0; i < 10000 && scan_workers() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(scan_workers(), 0);
        cpu_set_t set = first(r.processors);
        ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
        std::vector<int> seen;
        std::vector<std::string> cpus;  // of the workers
        std::string mine;               // of this thread
        scan_reporter rep;
        rep.max_levels = [&](const std::string &) {
            seen.push_back(scan_workers());
            cpus = worker_status("Cpus_allowed_list:");
            mine = own_status("Cpus_allowed_list:");
        };
        entry_list list;
        scan_options opt{t.path("src"), t.path("dst"), true, false};
        opt.threads = r.threads;
        scan_tree(list, opt, rep);
        ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
        EXPECT_EQ(seen, std::vector<int>(2, r.workers));
        // Workers kept from a scan before run where this one may.
        std::set<std::string> allowed(cpus.begin(), cpus.end());
        if (r.workers > 0) {
            EXPECT_EQ(allowed, std::set<std::string>{mine});
        }
    }
}

// Scans one after the other with eight workers: each takes the workers of
// the scan before, also those still on their way back to waiting, so the
// process keeps no more threads than one scan asks for. Every scan gives
// the whole report (a worker handed to a thread not yet back still runs).
TEST(ScanThreads, KeptWorkersStayAsManyAsAsked)
{
    temp_tree t;
    for (int i = 0; i < 12; ++i) {
        t.file("src/d" + std::to_string(i) + "/f", 1, T);
        t.dir("dst/d" + std::to_string(i));
    }
    // The threads there are once one scan has run and its workers ended
    // (a sanitizer starts a thread of its own with the first thread).
    {
        scan_run first;
        scan_with(first, t.path("src"), t.path("dst"), true, false, 8);
    }
    release_kept_workers();
    ASSERT_TRUE(comes_true([&] { return kept_threads() == 0; }));
    const int before = process_threads();
    int whole = 0;
    for (int i = 0; i < 400; ++i) {
        scan_run run;
        scan_with(run, t.path("src"), t.path("dst"), true, false, 8);
        whole += entry_count(run.list) == 12;
    }
    EXPECT_EQ(whole, 400);
    EXPECT_TRUE(comes_true([&] { return process_threads() <= before + 8; }));
    EXPECT_LE(process_threads(), before + 8) << before << " threads before the scans, now:\n"
                                             << thread_names();
    // None of them is lost to the lot: ending the kept workers ends all.
    release_kept_workers();
    EXPECT_TRUE(comes_true([&] { return kept_threads() == 0; }));
}

// Ending the kept workers leaves the threads there were before any scan,
// gives their stacks back, and the next scan starts its workers anew and
// gives the same report; twice in a row.
TEST(ScanThreads, KeptWorkersReleased)
{
    temp_tree t;
    build_depth(t, "");  // "Maximum Levels Reached!" in the middle of the scan
    for (int i = 0; i < 20; ++i) {
        t.file("src/w" + std::to_string(i) + "/f", 1, T);
        t.dir("dst/w" + std::to_string(i));
    }
    size_t stack_bytes = 0;
    pthread_attr_t attr;
    ASSERT_EQ(pthread_getattr_default_np(&attr), 0);
    pthread_attr_getstacksize(&attr, &stack_bytes);
    pthread_attr_destroy(&attr);
    scan_run one;
    scan_with(one, t.path("src"), t.path("dst"), true, false, 1);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        scan_run many;
        int seen = -1;
        scan_reporter rep = recorder(many);
        rep.max_levels = [&, noted = rep.max_levels](const std::string &dir) {
            seen = scan_workers();
            noted(dir);
        };
        scan_options opt{t.path("src"), t.path("dst"), true, false};
        opt.threads = 6;
        many.result = scan_tree(many.list, opt, rep);
        EXPECT_EQ(seen, 6);
        expect_same_report(one, many);
        // Those besides the lot's (a sanitizer's own thread comes with the
        // first thread started), and the address space once the workers
        // are back (a worker's first free on its way back may still add a
        // heap).
        const int others = process_threads() - kept_threads();
        ASSERT_TRUE(comes_true([&] { return scan_workers() == 0; }));
        const long before = address_space_kib();
        release_kept_workers();
        const long after = address_space_kib();
        EXPECT_TRUE(comes_true([&] { return process_threads() == others; }));
        EXPECT_EQ(process_threads(), others);
        EXPECT_EQ(kept_threads(), 0);
        EXPECT_LE(after, before - static_cast<long>(6 * stack_bytes / 1024))
            << "VmSize " << before << " kB before, " << after << " kB after";
    }
}

// "Checking" comes on the scanning thread, at most 60 times a second, and
// names only Src directories of the scan that could be opened.
TEST(ScanThreads, CheckingPacedOnTheCallingThread)
{
    temp_tree t;
    std::set<std::string> pairs = {t.path("src")};
    for (int i = 0; i < 30; ++i) {
        for (int j = 0; j < 30; ++j) {
            std::string rel = "d" + std::to_string(i) + "/e" + std::to_string(j);
            t.file("src/" + rel + "/f", 1, T);
            t.dir("dst/" + rel);
            pairs.insert(t.path("src/" + rel));
        }
        pairs.insert(t.path("src/d" + std::to_string(i)));
    }
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        scan_run run;
        auto start = std::chrono::steady_clock::now();
        scan_with(run, t.path("src"), t.path("dst"), true, false, threads);
        auto took = std::chrono::steady_clock::now() - start;
        std::vector<std::string> checks = run.notice_texts(CHECKING);
        ASSERT_FALSE(checks.empty());
        EXPECT_EQ(checks[0], t.path("src"));
        EXPECT_LE(static_cast<double>(checks.size()),
                  1 + std::chrono::duration<double>(took).count() * 60)
            << "in " << std::chrono::duration<double>(took).count() << " s";
        for (const std::string &c : checks)
            EXPECT_EQ(pairs.count(c), 1u) << c;
        EXPECT_EQ(run.result.entries, 900);
    }
}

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

// Directories renamed away and back while the scan runs: every run ends
// with a report that holds only what was there, the untouched part whole, a
// pair either compared whole or counted, and the count that says so.
TEST(ScanThreads, DirectoriesRenamedWhileScanned)
{
    const int stable = 10, moving = 20, files = 3;
    temp_tree t;
    std::map<std::string, int> possible;
    auto name = [](const char *p, int i) { return p + std::to_string(i); };
    for (int i = 0; i < stable; ++i) {
        t.dir("dst/" + name("s", i));
        for (int k = 0; k < files; ++k)
            t.file("src/" + name("s", i) + "/" + name("f", k), 1, T);
    }
    for (int i = 0; i < moving; ++i) {
        t.dir("dst/" + name("m", i) + "/sub");
        for (int k = 0; k < files; ++k) {
            t.file("src/" + name("m", i) + "/" + name("f", k), 1, T);
            t.file("src/" + name("m", i) + "/sub/" + name("g", k), 1, T);
            possible[name("m", i) + "/" + name("f", k)] = DIFF_FILE_NOT_IN_DST;
            possible[name("m", i) + "/sub/" + name("g", k)] = DIFF_FILE_NOT_IN_DST;
        }
        possible[name("n", i)] = DIFF_DIR_NOT_IN_DST;  // seen while renamed
    }
    std::map<std::string, int> whole = possible, untouched;
    for (int i = 0; i < moving; ++i)
        whole.erase(name("n", i));
    for (int i = 0; i < stable; ++i)
        for (int k = 0; k < files; ++k)
            untouched[name("s", i) + "/" + name("f", k)] = DIFF_FILE_NOT_IN_DST;
    possible.insert(untouched.begin(), untouched.end());
    whole.insert(untouched.begin(), untouched.end());

    // The mover is stopped and joined however the rounds end: a failed
    // ASSERT returns from the test, and a thread still joinable then ends
    // the whole test program.
    struct mover_thread {
        std::atomic<bool> stop{false};
        std::thread thread;
        void join()
        {
            stop = true;
            if (thread.joinable())
                thread.join();
        }
        ~mover_thread() { join(); }
    };
    mover_thread mover;
    mover.thread = std::thread([&] {
        while (!mover.stop.load()) {
            for (int i = 0; i < moving; ++i)
                rename(t.path("src/" + name("m", i)).c_str(), t.path("src/" + name("n", i)).c_str());
            for (int i = 0; i < moving; ++i)
                rename(t.path("src/" + name("n", i)).c_str(), t.path("src/" + name("m", i)).c_str());
        }
    });
    int counted = 0;
    for (int round = 0; round < 40; ++round) {
        int threads = round % 2 ? 4 : 1;
        SCOPED_TRACE(std::to_string(round) + " at " + std::to_string(threads));
        scan_run run;
        scan_with(run, t.path("src"), t.path("dst"), true, false, threads);
        std::map<std::string, int> codes = run.codes();
        for (const auto &c : codes) {
            auto p = possible.find(c.first);
            ASSERT_NE(p, possible.end()) << c.first;
            EXPECT_EQ(c.second, p->second) << c.first;
        }
        for (const auto &u : untouched)
            EXPECT_EQ(codes.count(u.first), 1u) << u.first;
        for (int i = 0; i < moving; ++i) {
            int top = 0, below = 0;
            for (int k = 0; k < files; ++k) {
                top += static_cast<int>(codes.count(name("m", i) + "/" + name("f", k)));
                below += static_cast<int>(codes.count(name("m", i) + "/sub/" + name("g", k)));
            }
            EXPECT_TRUE(top == 0 || top == files) << name("m", i);
            EXPECT_TRUE(below == 0 || below == files) << name("m", i);
            EXPECT_TRUE(below == 0 || top == files) << name("m", i);
        }
        // Here a pair that vanished before it was opened is the only thing
        // that cannot be compared, and each one is said.
        std::vector<std::string> failed = run.notice_texts(OPENDIR_FAILED);
        EXPECT_EQ(run.result.not_compared, static_cast<int>(failed.size()));
        if (!failed.empty()) {
            EXPECT_EQ(t.path("src/" + run.result.first_not_compared), failed[0]);
            EXPECT_EQ(run.result.first_not_compared.compare(0, 1, "m"), 0);
        }
        counted += run.result.not_compared;
    }
    mover.join();
    // Whether a rename happened to fall between queueing and opening a pair
    // is a matter of timing; it is shown, not required.
    RecordProperty("not_compared_in_all_rounds", counted);

    for (int threads : {1, 4}) {
        scan_run run;
        scan_with(run, t.path("src"), t.path("dst"), true, false, threads);
        EXPECT_EQ(run.codes(), whole);
        EXPECT_EQ(run.result.not_compared, 0);
    }
}

// ---------------------------------------------------------------------------
// A notice that throws ends the scan and leaves nothing behind: no
// descriptor stays open (counted here), no worker runs on (a worker thread
// that is not joined ends the process), no memory is lost (the sanitizers).

TEST(ScanThreads, NoticeThatThrowsLeaksNothing)
{
    temp_tree t;
    build_depth(t, "");  // a level-14 pair gives "Maximum Levels Reached!"
    for (int i = 0; i < 40; ++i) {
        t.file("src/w" + std::to_string(i) + "/x/f", 1, T);
        t.dir("dst/w" + std::to_string(i) + "/x");
    }
    struct stop_scan {};
    const std::set<int> before = open_fds();
    for (notice_kind where : {CHECKING, MAX_LEVELS}) {
        for (int threads : {1, 4}) {
            SCOPED_TRACE(std::to_string(where) + " at " + std::to_string(threads));
            entry_list list;
            scan_options opt{t.path("src"), t.path("dst"), true, false};
            opt.threads = threads;
            scan_reporter rep;
            auto stop = [](const std::string &) { throw stop_scan(); };
            if (where == CHECKING)
                rep.checking = stop;  // the top directory is open at that moment
            else
                rep.max_levels = stop;  // workers are still busy then
            EXPECT_THROW(scan_tree(list, opt, rep), stop_scan);
            EXPECT_EQ(open_fds(), before);
        }
    }
}

// The workers begin with every signal blocked, so that a signal reaches
// only the thread that called the scan (its handlers may draw); that
// thread's own mask is as it was.
TEST(ScanThreads, WorkersBlockEverySignal)
{
    temp_tree t;
    build_depth(t, "");
    sigset_t before;
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);
    std::vector<uint64_t> masks;
    scan_reporter rep;
    rep.max_levels = [&](const std::string &) {
        for (const std::string &line : worker_status("SigBlk:"))
            masks.push_back(strtoull(line.c_str(), nullptr, 16));
    };
    entry_list list;
    scan_options opt{t.path("src"), t.path("dst"), true, false};
    opt.threads = 4;
    scan_tree(list, opt, rep);
    ASSERT_FALSE(masks.empty());
    for (uint64_t m : masks)
        for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGCHLD,
                        SIGCONT, SIGTSTP, SIGTTIN, SIGTTOU, SIGWINCH, SIGXFSZ})
            EXPECT_TRUE(m & (uint64_t(1) << (sig - 1))) << "signal " << sig;
    sigset_t after;
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
    for (int sig = 1; sig < 32; ++sig)
        EXPECT_EQ(sigismember(&before, sig), sigismember(&after, sig)) << sig;
}

// ---------------------------------------------------------------------------
// Limits of the process that a one-thread scan would not meet: the workers
// give way, and the report is the one-thread scan's. Each scan runs in a
// child process, so that the limit stays there.

bool exited_well(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// One scan as report_lines gives it, with the depth count and the first
// allocation failure; written without the heap (for a child short of
// memory).
void write_report(int fd, const entry_list &list, const scan_result &r)
{
    for (const list_entry &e : list.entries)
        dprintf(fd, "E%d %s\n", static_cast<int>(e.diff_code), e.name.c_str());
    dprintf(fd, "R%d %s\nD%d %s\nA%d\n", r.not_compared, r.first_not_compared.c_str(), r.too_deep,
            r.first_too_deep.c_str(), static_cast<int>(r.alloc_failed.kind));
}

scan_result scan_quietly(entry_list &list, const temp_tree &t, int threads,
                         const scan_reporter &rep = scan_reporter())
{
    scan_options opt{t.path("src"), t.path("dst"), true, false};
    opt.threads = threads;
    // Every directory of two names or more is compared in slices, so that
    // the limits also meet directories held open for their slices.
    opt.slice_names = 2;
    return scan_tree(list, opt, rep);
}

// Src with `dirs` common directories of two levels, each level with
// `files` files missing in Dst.
void build_wide(temp_tree &t, int dirs, int files)
{
    for (int i = 0; i < dirs; ++i) {
        std::string d = "d" + std::to_string(i);
        t.dir("dst/" + d + "/e");
        for (int k = 0; k < files; ++k) {
            t.file("src/" + d + "/f" + std::to_string(k), 1, T);
            t.file("src/" + d + "/e/g" + std::to_string(k), 1, T);
        }
    }
}

// The sanitizers' builds: ASan (with UBSan, whose checks open a pipe of
// their own) and TSan.
#if defined(__SANITIZE_ADDRESS__)
const bool address_sanitized = true;
#else
const bool address_sanitized = false;
#endif
#if defined(__SANITIZE_THREAD__)
const bool thread_sanitized = true;
#else
const bool thread_sanitized = false;
#endif
const bool sanitized = address_sanitized || thread_sanitized;

// An address space a little larger than the process has: the workers'
// stacks and blocks do not fit, or not all, while the one-thread scan
// does. At every such size the scan on eight threads gives the one-thread
// scan's report (threads that cannot start, workers that run out and hand
// their pair back, down to the one-thread scan) and does not end the
// process.
TEST(ScanLimits, AddressSpaceTooSmallForTheWorkers)
{
    if (sanitized)
        GTEST_SKIP() << "the sanitizers keep their own address space";
    temp_tree t;
    build_wide(t, 30, 5);
    auto scan_within = [&](long extra_kib, int threads, int &status) {
        return in_child(
            [&](int fd) {
                entry_list list;
                long kib = address_space_kib();
                struct rlimit lim;
                lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(kib + extra_kib) * 1024;
                if (kib < 0 || setrlimit(RLIMIT_AS, &lim) != 0)
                    _exit(3);
                scan_result r = scan_quietly(list, t, threads);
                write_report(fd, list, r);
            },
            status);
    };
    int whole = 0;
    for (long mib = 1; mib <= 40; ++mib) {
        SCOPED_TRACE(std::to_string(mib) + " MiB");
        int one_status, many_status;
        std::string one = scan_within(mib * 1024, 1, one_status);
        if (!exited_well(one_status) || one.find("\nA0\n") == std::string::npos)
            continue;  // the one-thread scan is not whole either
        std::string many = scan_within(mib * 1024, 8, many_status);
        EXPECT_TRUE(exited_well(many_status)) << "status " << many_status;
        EXPECT_EQ(many, one);
        ++whole;
    }
    EXPECT_GT(whole, 30);
}

// The program started under `ulimit -v 500000`: with the allocator tuned,
// the workers share the main heap instead of reserving 64 MiB of address
// space each, so all eight start; once the kept workers are released,
// the scan has left less than half a heap's reserve taken. The test runs
// itself anew under the limit (the heaps are bounded only before the
// process makes any).
TEST(ScanLimits, HeapsBoundedUnderAnAddressSpaceLimit)
{
    if (sanitized)
        GTEST_SKIP() << "the sanitizers keep their own address space";
    if (const char *root = getenv("BRINDEL_LIMITED_TREE")) {
        // Here under the limit.
        tune_allocator();
        const long start = address_space_kib();
        {
            int seen = -1;
            scan_reporter rep;
            rep.max_levels = [&](const std::string &) { seen = scan_workers(); };
            entry_list list;
            scan_options opt{std::string(root) + "src", std::string(root) + "dst", true, false};
            opt.threads = 8;
            scan_result r = scan_tree(list, opt, rep);
            EXPECT_EQ(seen, 8);
            EXPECT_EQ(r.alloc_failed.kind, scan_result::ALLOC_NONE);
            EXPECT_GT(r.entries, 30 * 5 * 2);
        }
        release_kept_workers();
        const long after = address_space_kib();
        EXPECT_LT(after - start, static_cast<long>(ARENA_RESERVE / 2 / 1024))
            << "VmSize " << start << " kB before the scan, " << after << " kB after";
        return;
    }
    temp_tree t;
    build_depth(t, "");
    build_wide(t, 30, 5);
    const ::testing::TestInfo *me = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter =
        std::string("--gtest_filter=") + me->test_suite_name() + "." + me->name();
    int status;
    std::string out = in_child(
        [&](int fd) {
            struct rlimit lim;
            lim.rlim_cur = lim.rlim_max = rlim_t(500000) * 1024;
            if (dup2(fd, 1) < 0 || dup2(fd, 2) < 0 || setrlimit(RLIMIT_AS, &lim) != 0 ||
                setenv("BRINDEL_LIMITED_TREE", t.path("").c_str(), 1) != 0)
                _exit(3);
            char *argv[] = {const_cast<char *>("unit_tests"), const_cast<char *>(filter.c_str()),
                            nullptr};
            execv("/proc/self/exe", argv);
            _exit(4);
        },
        status);
    EXPECT_TRUE(exited_well(status)) << "status " << status << "\n" << out;
}

// Few descriptors: at every limit where the one-thread scan is whole, the
// scan asked for sixteen threads gives the same report, with nothing
// counted as unreadable.
TEST(ScanLimits, FewDescriptorsSameReport)
{
    temp_tree t;
    build_wide(t, 60, 3);
    int status;
    std::string out = in_child(
        [&](int fd) {
            struct rlimit lim;
            if (getrlimit(RLIMIT_NOFILE, &lim) != 0)
                _exit(3);
            for (rlim_t n : {rlim_t(8), rlim_t(12), rlim_t(16), rlim_t(20), rlim_t(32)}) {
                lim.rlim_cur = n;
                if (setrlimit(RLIMIT_NOFILE, &lim) != 0)
                    _exit(4);
                std::string both;
                for (int threads : {1, 16}) {
                    entry_list list;
                    scan_result r = scan_quietly(list, t, threads);
                    for (const list_entry &e : list.entries)
                        both += std::to_string(e.diff_code) + " " + e.name + "\n";
                    both += "R" + std::to_string(r.not_compared) + " " + r.first_not_compared + "\n--\n";
                }
                dprintf(fd, "L%d\n%s", static_cast<int>(n), both.c_str());
            }
        },
        status);
    ASSERT_TRUE(exited_well(status)) << "status " << status;
    int at_20 = 0;
    for (size_t at = 0; (at = out.find('L', at)) != std::string::npos;) {
        size_t nl = out.find('\n', at);
        int limit = atoi(out.c_str() + at + 1);
        size_t mid = out.find("--\n", nl);
        size_t end = out.find("--\n", mid + 3);
        ASSERT_NE(end, std::string::npos) << out;
        std::string one = out.substr(nl + 1, mid - nl - 1);
        std::string many = out.substr(mid + 3, end - mid - 3);
        at = end + 3;
        SCOPED_TRACE("limit " + std::to_string(limit));
        bool whole = one.find("\nR0 \n") != std::string::npos;
        if (limit >= 20) {
            EXPECT_TRUE(whole) << one.substr(one.rfind('R'));
            at_20 += limit == 20;
        }
        if (whole) {
            EXPECT_EQ(many, one);
        }
        EXPECT_EQ(std::count(one.begin(), one.end(), '\n'), 60 * 6 + 1) << one;
    }
    EXPECT_EQ(at_20, 1);
}

// Descriptors taken by someone else after the workers were counted: a
// worker that finds none hands its pair back whole and stops, and the
// report is still the one-thread scan's.
TEST(ScanLimits, DescriptorsRunningOutDuringTheScan)
{
    if (address_sanitized)
        GTEST_SKIP() << "UBSan's checks need descriptors of their own";
    temp_tree t;
    build_wide(t, 60, 3);
    int status;
    std::string out = in_child(
        [&](int fd) {
            struct rlimit lim;
            if (getrlimit(RLIMIT_NOFILE, &lim) != 0)
                _exit(3);
            lim.rlim_cur = 64;
            if (setrlimit(RLIMIT_NOFILE, &lim) != 0)
                _exit(4);
            entry_list one;
            write_report(fd, one, scan_quietly(one, t, 1));
            dprintf(fd, "--\n");
            std::vector<int> taken;
            scan_reporter rep;
            rep.checking = [&](const std::string &) {
                if (!taken.empty())
                    return;
                for (int d; (d = dup(0)) >= 0;)
                    taken.push_back(d);
                for (int i = 0; i < 3 && !taken.empty(); ++i) {
                    close(taken.back());
                    taken.pop_back();
                }
            };
            entry_list many;
            scan_result r = scan_quietly(many, t, 8, rep);
            for (int d : taken)
                close(d);
            write_report(fd, many, r);
            dprintf(fd, "--\ntaken %zu\n", taken.size());
        },
        status);
    ASSERT_TRUE(exited_well(status)) << "status " << status;
    size_t mid = out.find("--\n");
    size_t end = out.find("--\n", mid + 3);
    ASSERT_NE(end, std::string::npos) << out;
    std::string one = out.substr(0, mid), many = out.substr(mid + 3, end - mid - 3);
    EXPECT_NE(one.find("\nR0 \n"), std::string::npos) << one;
    EXPECT_EQ(many, one);
    EXPECT_NE(out.find("taken "), std::string::npos);
    EXPECT_GT(atoi(out.c_str() + out.find("taken ") + 6), 30) << "the descriptors were not taken";
}

// ---------------------------------------------------------------------------
// No limits on the size of a report or the length of a name.

// Also more differences in one common directory than a worker keeps
// together at first, next to others that share its memory.
TEST(ScanLimits, MoreThanTenThousandDifferences)
{
    temp_tree t;
    std::vector<std::string> names;
    auto add = [&](const std::string &dir, int count) {
        for (int i = 0; i < count; ++i) {
            names.push_back((dir.empty() ? "" : dir + "/") + "f" + std::to_string(i));
            t.file("src/" + names.back(), 1, T);
        }
        t.dir(dir.empty() ? "dst" : "dst/" + dir);
    };
    add("", 10050);
    for (const char *dir : {"a", "b", "c", "d"})
        add(dir, 3000);
    add("big", 21000);
    const size_t n = names.size();
    scan_run run;
    run_scan(run, t.path("src"), t.path("dst"), true);
    EXPECT_EQ(run.result.entries, static_cast<int>(n));
    std::map<std::string, int> codes = run.codes();
    ASSERT_EQ(codes.size(), n);
    for (const std::string &name : names)
        EXPECT_EQ(codes.count(name), 1u) << name;

    sort_entries(run.list.entries, true);
    ASSERT_EQ(run.list.entries.size(), n);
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
        EXPECT_TRUE(run.notice_texts(OPENDIR_FAILED).empty());

        scan_run back;
        run_scan(back, t.path(far), t.path("near"), true);
        EXPECT_EQ(back.codes(), far_first);
        EXPECT_TRUE(back.notice_texts(OPENDIR_FAILED).empty());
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
        EXPECT_TRUE(back.notice_texts(OPENDIR_FAILED).empty());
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
    ASSERT_EQ(run.result.entries, 2);
    ASSERT_EQ(run.queued(3).size(), 1u);
    run.list.top_index = 1;
    run.list.cursor_index = 1;
    clear_entries(run.list);
    EXPECT_TRUE(run.list.entries.empty());
    EXPECT_EQ(pending_of(run.list), nullptr);
    EXPECT_EQ(run.list.top_index, 0);
    EXPECT_EQ(run.list.cursor_index, 0);

    // A second scan into the same list starts from nothing.
    run_scan(run, t.path("src"), t.path("dst"), true);
    EXPECT_EQ(run.result.entries, 2);
    EXPECT_EQ(run.codes(), (std::map<std::string, int>{{"g", DIFF_FILE_NOT_IN_DST},
                                                        {"a/b/c/f", DIFF_FILE_NOT_IN_DST}}));
}

// ---------------------------------------------------------------------------
// Sorting.

// An entry whose Src item has the file type `type` (S_IFDIR, S_IFREG, ...).
list_entry make_entry(const std::string &name, diff_code code, mode_t type)
{
    list_entry e{};
    e.name = name;
    e.diff_code = code;
    e.src_stat.mode = type | 0644;
    return e;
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

// A name with a null byte inside (no file has one) is still ordered by all
// its bytes.
TEST(SortEntries, NameWithANullByte)
{
    const std::string nul_b("a\0b", 3), nul_a("a\0a", 3);
    std::vector<list_entry> nul = {make_entry(nul_b, DIFF_FILE_NOT_IN_DST, S_IFREG),
                                   make_entry("a", DIFF_FILE_NOT_IN_DST, S_IFREG),
                                   make_entry(nul_a, DIFF_FILE_NOT_IN_DST, S_IFREG)};
    sort_entries(nul, false);
    EXPECT_EQ(names_of(nul), (std::vector<std::string>{"a", nul_a, nul_b}));

    // Among many, sorted on several threads: some names are told apart
    // before their null byte, two only after it.
    std::vector<list_entry> many;
    for (int i = 0; i < 6000; ++i) {
        std::string name = "n" + std::to_string(i);
        if (i % 1000 == 7)
            name += std::string("\0", 1) + "x";
        many.push_back(make_entry(name, DIFF_FILE_NOT_IN_DST, S_IFREG));
    }
    many.push_back(make_entry(std::string("n7\0w", 4), DIFF_FILE_NOT_IN_DST, S_IFREG));
    std::vector<std::string> want = names_of(many);
    std::sort(want.begin(), want.end());  // all bytes, as unsigned, then the length
    // Shuffled, but with the two tied under strcmp in the wrong order, so
    // that a sort that left them as it found them would be seen.
    std::shuffle(many.begin(), many.end(), std::mt19937(7));
    auto w = std::find_if(many.begin(), many.end(),
                          [](const list_entry &e) { return e.name == std::string("n7\0w", 4); });
    auto x = std::find_if(many.begin(), many.end(),
                          [](const list_entry &e) { return e.name == std::string("n7\0x", 4); });
    if (w < x)
        std::iter_swap(w, x);
    sort_entries_on(many, false, 8);
    EXPECT_EQ(names_of(many), want);
}

// The entries of `v` in a store, copied in pieces of random length into
// blocks taken in turn, so that the store is many runs over several blocks.
void fill_store(entry_store &store, const std::vector<list_entry> &v, std::mt19937 &rng)
{
    store.clear();
    std::vector<std::unique_ptr<entry_block>> blocks;
    for (int b = 0; b < 3; ++b)
        blocks.emplace_back(new entry_block(v.size() + 1));
    std::vector<std::pair<list_entry *, size_t>> runs;
    for (size_t i = 0; i < v.size();) {
        entry_block &b = *blocks[rng() % blocks.size()];
        const size_t n = std::min(v.size() - i, 1 + static_cast<size_t>(rng() % 100));
        runs.emplace_back(b.data() + b.size(), n);
        for (size_t k = 0; k < n; ++k)
            b.push(list_entry(v[i + k]));
        i += n;
    }
    for (std::unique_ptr<entry_block> &b : blocks)
        store_access::take_block(store, std::move(b));
    for (const auto &r : runs)
        store_access::append_run(store, r.first, r.second);
}

// A scan's list is put in order directory by directory, and that must be
// the order of the sort of the whole list: names that sort around "/" at
// every level (a file beside a subdirectory whose name it begins, bytes
// below and above "/", high bytes), directories first, and the same again
// by code, a slice of a large directory included.
TEST(SortEntries, ScannedListsInTheOrderOfTheWholeSort)
{
    temp_tree t;
    // Subdirectories whose names begin alike, so that some sort before a
    // shorter name and some after it.
    const std::vector<std::string> levels = {"",     "a/",    "a-/",   "a0/",  "ab/",
                                             "a/a/", "a/ab/", "a/a-/", "a/a/a/"};
    const std::vector<std::string> names = {"a",  "a-b", "a.b",     "a0",   "a b",
                                            "A",  "ab",  "\xc3\xa9", "\xff", "z"};
    size_t expected = 3000;  // the large directory's, compared in slices
    for (const std::string &p : levels) {
        t.dir("dst/" + p);
        for (const std::string &n : names) {
            const bool subdir = std::find(levels.begin(), levels.end(), p + n + "/") != levels.end();
            if (!subdir)
                expected += t.file("src/" + p + n, 1, T) ? 1 : 0;
        }
        ++expected;
        t.dir("src/" + p + "dnew");        // a directory missing in Dst (code 6)
        t.file("dst/" + p + "z", 1, T - 10);  // older in Dst (code 2)
        t.file("dst/" + p + "a.b", 2, T);     // larger in Dst (code 5)
    }
    for (int i = 0; i < 3000; ++i)
        t.file("src/ab/many-" + std::to_string(i * 7919 % 3000), 1, T);
    for (int threads : {1, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        scan_run run;
        scan_with(run, t.path("src"), t.path("dst"), true, false, threads, 500, 0);
        ASSERT_NE(store_access::layout(run.list.entries), nullptr);
        std::vector<list_entry> whole(run.list.entries.begin(), run.list.entries.end());
        ASSERT_EQ(whole.size(), expected);
        for (bool by_code : {false, true, false}) {
            sort_entries(whole, by_code);
            sort_entries_on(run.list.entries, by_code, threads);
            EXPECT_EQ(names_of(run.list.entries), names_of(whole)) << by_code;
            EXPECT_NE(store_access::layout(run.list.entries), nullptr);
        }
    }
}

// With no memory left for its keys a sort still puts the list in order (it
// sorts the records themselves), a vector and a store alike, on one thread
// and on several, and by code too.
TEST(SortEntries, InOrderWithoutMemoryForKeys)
{
    if (sanitized)
        GTEST_SKIP() << "the sanitizers keep their own address space";
    std::mt19937 rng(99);
    std::vector<list_entry> input;
    input.reserve(120000);
    for (int i = 0; i < 120000; ++i) {
        std::string name = std::to_string(rng() % 1000) + "/f" + std::to_string(i);
        input.push_back(make_entry(name, static_cast<diff_code>(1 + rng() % 6),
                                   i % 7 == 0 ? S_IFDIR : S_IFREG));
    }
    for (bool by_code : {false, true}) {
        for (int threads : {1, 16}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, by code " + std::to_string(by_code));
            int status;
            std::string out = in_child(
                [&](int fd) {
                    std::vector<list_entry> v = input;
                    entry_store store;
                    for (const list_entry &e : input)
                        store.push_back(e);
                    struct rlimit lim;
                    if (getrlimit(RLIMIT_AS, &lim) != 0)
                        _exit(3);
                    const rlim_t was = lim.rlim_cur;
                    lim.rlim_cur = static_cast<rlim_t>(address_space_kib() + 256) * 1024;
                    if (setrlimit(RLIMIT_AS, &lim) != 0)
                        _exit(3);
                    // What memory is left, free in the heap or not yet mapped, is
                    // taken (each piece holds the one before it), so that not even
                    // a small array can be had while the lists are sorted.
                    void *hoard = nullptr;
                    for (size_t piece : {size_t(1) << 16, size_t(1) << 10, size_t(64)})
                        while (void *p = malloc(piece)) {
                            *static_cast<void **>(p) = hoard;
                            hoard = p;
                        }
                    sort_entries_on(v, by_code, threads);
                    sort_entries_on(store, by_code, threads);
                    while (hoard) {
                        void *before = *static_cast<void **>(hoard);
                        free(hoard);
                        hoard = before;
                    }
                    lim.rlim_cur = was;
                    if (setrlimit(RLIMIT_AS, &lim) != 0)
                        _exit(3);
                    const std::string verdict =
                        std::string(names_of(v) == reference_order(input, by_code) ? "vector ok" : "vector out of order") +
                        (names_of(store) == names_of(v) ? ", store ok" : ", store out of order");
                    ssize_t ignored = write(fd, verdict.data(), verdict.size());
                    (void)ignored;
                },
                status);
            ASSERT_TRUE(exited_well(status)) << "status " << status;
            EXPECT_EQ(out, "vector ok, store ok");
        }
    }
}

TEST(SortEntries, MatchesKeyOrderOnRandomLists)
{
    const std::string alphabet = "aAbZz09.-_/ \x7f\x80\xc3\xff";
    const mode_t types[] = {S_IFDIR, S_IFREG, S_IFREG, S_IFIFO, S_IFSOCK, S_IFCHR};
    std::mt19937 rng(12345);
    for (int round = 0; round < 20; ++round) {
        std::set<std::string> names;
        // The first two rounds sort an empty list and a single entry, the
        // next three lists long enough to be sorted on many threads.
        size_t n = round < 2 ? static_cast<size_t>(round)
                   : round < 5 ? 3000 + rng() % 2000 : 1 + rng() % 400;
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
            v.push_back(make_entry(s, static_cast<diff_code>(1 + rng() % 6), types[rng() % 6]));
            v.back().src_stat.size = v.back().dst_stat.mtime = static_cast<int64_t>(v.size());
            v.back().selected = static_cast<uint8_t>(v.size() % 2);
            number[s] = static_cast<int64_t>(v.size());
        }
        // One long list is only stirred (many short cycles and entries that
        // stay, cut across the threads' shares of the moves), the others
        // shuffled whole (a few long cycles).
        if (round == 3) {
            for (size_t i = 0; i + 1 < v.size(); i += 1 + rng() % 3)
                std::swap(v[i], v[i + 1 + rng() % std::min<size_t>(v.size() - i - 1, 40)]);
        } else {
            std::shuffle(v.begin(), v.end(), rng);
        }
        for (bool by_code : {false, true}) {
            for (int threads : {0, 1, 2, 5, 16}) {
                SCOPED_TRACE(std::to_string(round * 2 + by_code) + " on " +
                             std::to_string(threads) + " threads");
                std::vector<list_entry> w = v;
                entry_store store;
                fill_store(store, v, rng);
                if (threads == 0) {
                    sort_entries(w, by_code);
                    sort_entries(store, by_code);
                } else {
                    sort_entries_on(w, by_code, threads);
                    sort_entries_on(store, by_code, threads);
                }
                EXPECT_EQ(names_of(w), reference_order(v, by_code));
                EXPECT_EQ(names_of(store), names_of(w));
                for (const list_entry &e : w) {
                    ASSERT_EQ(e.src_stat.size, number[e.name.str()]) << e.name;
                    ASSERT_EQ(e.dst_stat.mtime, number[e.name.str()]) << e.name;
                    ASSERT_EQ(e.selected, number[e.name.str()] % 2) << e.name;
                }
                for (const list_entry &e : store)
                    ASSERT_EQ(e.src_stat.size, number[e.name.str()]) << e.name;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The entry store.

// A block holding `n` entries named tag + their number.
std::unique_ptr<entry_block> block_of(const std::string &tag, size_t n)
{
    std::unique_ptr<entry_block> b(new entry_block(n));
    for (size_t i = 0; i < n; ++i)
        b->push(make_entry(tag + std::to_string(i), DIFF_FILE_NOT_IN_DST, S_IFREG));
    return b;
}

// Runs taken from two blocks out of their order, some crossing the
// positions at which the store notes which run holds them (every 64th),
// read back by position and in order; then the list grows, shrinks and is
// replaced like any list.
TEST(EntryStore, RunsOfBlocksReadAsOneList)
{
    std::unique_ptr<entry_block> a = block_of("a", 200), b = block_of("b", 70);
    list_entry *pa = a->data(), *pb = b->data();
    entry_store s;
    store_access::take_block(s, std::move(a));
    store_access::take_block(s, std::move(b));
    const struct {
        list_entry *first;
        size_t count;
    } runs[] = {{pb + 10, 60}, {pa, 1}, {pa + 1, 63}, {pb, 10}, {pa + 64, 136}};
    std::vector<std::string> want;
    for (const auto &r : runs) {
        store_access::append_run(s, r.first, r.count);
        for (size_t i = 0; i < r.count; ++i)
            want.push_back(r.first[i].name.str());
    }
    ASSERT_EQ(s.size(), want.size());
    EXPECT_EQ(names_of(s), want);
    for (size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(s[i].name, want[i]) << i;

    s.push_back(make_entry("after", DIFF_FILE_NOT_IN_DST, S_IFREG));
    want.push_back("after");
    EXPECT_EQ(names_of(s), want);
    EXPECT_EQ(s.back().name, "after");

    s.resize(65);
    want.resize(65);
    EXPECT_EQ(names_of(s), want);
    s.resize(67);
    EXPECT_EQ(s[66].name, "");

    s = {make_entry("x", DIFF_FILE_NOT_IN_DST, S_IFREG), make_entry("y", DIFF_NONE, S_IFDIR)};
    EXPECT_EQ(names_of(s), (std::vector<std::string>{"x", "y"}));
    s.clear();
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.mapped_bytes(), 0u);
}

// Names compare as std::string does (bytes as unsigned, then the shorter
// first, null bytes included); a copy owns its bytes, a move keeps them.
TEST(EntryName, ComparesAndCopiesAsAString)
{
    const std::string names[] = {"", "a", std::string("a\0", 2), std::string("a\0b", 3), "ab",
                                 "a/b", "z", "\xe6\x97\xa5"};
    for (const std::string &x : names)
        for (const std::string &y : names) {
            SCOPED_TRACE(x + " against " + y);
            entry_name a(x), b(y);
            EXPECT_EQ(a < b, x < y);
            EXPECT_EQ(a == b, x == y);
            EXPECT_EQ(a == y, x == y);
            EXPECT_EQ(a.compare(b) < 0, x.compare(y) < 0);
        }
    const char bytes[] = "dir/name";
    entry_name lying = entry_name::lying_at(bytes, 8);
    EXPECT_FALSE(lying.owns_bytes());
    entry_name copy = lying;
    EXPECT_TRUE(copy.owns_bytes());
    EXPECT_NE(copy.data(), bytes);
    EXPECT_EQ(copy, "dir/name");
    entry_name moved = std::move(lying);
    EXPECT_EQ(moved.data(), bytes);
    EXPECT_EQ(std::string("[") + moved + "]", "[dir/name]");
    EXPECT_STREQ(entry_name(std::string("x\0y", 3)).c_str(), "x");
}

// The names a scan writes lie in the list's own memory, on one thread and
// on several: they stay readable while the list is moved or cut, copies of
// entries outlive the list, and a cleared list gives the memory back.
TEST(EntryStore, ScannedNamesLiveWithTheList)
{
    temp_tree t;
    build_shape_differ(t, "n");
    for (int threads : {1, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        scan_run run;
        scan_with(run, t.path("n/src"), t.path("n/dst"), true, false, threads);
        ASSERT_EQ(run.list.entries.size(), 1200u);
        sort_entries(run.list.entries, false);
        const std::vector<std::string> want = names_of(run.list.entries);
        EXPECT_EQ(want[0], "d0/e0/f0");
        EXPECT_GT(run.list.entries.name_bytes(), 0u);
        for (const list_entry &e : run.list.entries)
            ASSERT_FALSE(e.name.owns_bytes()) << e.name;

        std::vector<list_entry> copies(run.list.entries.begin(), run.list.entries.end());
        entry_list moved;
        moved.entries = std::move(run.list.entries);
        run.list.entries.clear();
        EXPECT_EQ(names_of(moved.entries), want);
        moved.entries.resize(100);
        EXPECT_EQ(names_of(moved.entries), std::vector<std::string>(want.begin(), want.begin() + 100));
        moved.entries.clear();
        EXPECT_EQ(moved.entries.mapped_bytes(), 0u);
        EXPECT_EQ(names_of(copies), want);
    }
}

// A list filled one entry at a time spreads over blocks that grow with it.
TEST(EntryStore, GrowsOneEntryAtATime)
{
    entry_store s;
    std::vector<std::string> want;
    for (int i = 0; i < 30000; ++i) {
        want.push_back(std::to_string(i));
        s.push_back(make_entry(want.back(), DIFF_FILE_NOT_IN_DST, S_IFREG));
    }
    EXPECT_EQ(names_of(s), want);
    EXPECT_EQ(s[12345].name, "12345");
    EXPECT_LT(s.mapped_bytes(), 2 * want.size() * sizeof(list_entry) + 65536);
}

}  // namespace
