// The engine tests' fixture: a scan with the options of a test and a
// recorder of its notices, checked against the same scan on worker threads;
// the unprivileged scan (in a child as uid 65534) and a tree it can reach;
// the trees and the process figures that several of the engine's test files
// use; and entries made from a name, a code and a file type.
#ifndef BRINDEL_TESTS_UNIT_ENGINE_FIXTURE_H
#define BRINDEL_TESTS_UNIT_ENGINE_FIXTURE_H

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/child.h"
#include "common/entries.h"
#include "common/files.h"
#include "engine/compare/pending.h"
#include "engine/engine.h"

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

    // The paths of the pairs queued at `level` of the pending table.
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
inline scan_reporter recorder(scan_run &run)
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

inline void scan_with(scan_run &run, const std::string &src, const std::string &dst,
                      bool subdirs, bool hidden, int threads,
                      int slice_names = scan_options().slice_names,
                      size_t layout_min_entries = scan_options().layout_min_entries,
                      scan_options::dst_read_mode dst_read = scan_options().dst_read)
{
    scan_options opt;
    opt.src_dir = src;
    opt.dst_dir = dst;
    opt.subdirs = subdirs;
    opt.include_hidden = hidden;
    opt.threads = threads;
    opt.slice_names = slice_names;
    opt.layout_min_entries = layout_min_entries;
    opt.dst_read = dst_read;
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
inline std::vector<std::string> item_texts(const scan_result &r)
{
    std::vector<std::string> v;
    for (const not_compared_item &i : r.not_compared_items)
        v.push_back(std::to_string(i.reason) + " " + std::to_string(i.error) + " " + i.path);
    return v;
}

inline std::string status_text(const item_status &s)
{
    return std::to_string(s.size) + "/" + std::to_string(s.mtime) + "/" + std::to_string(s.mode) +
           "/" + std::to_string(s.uid) + "/" + std::to_string(s.gid);
}

// Two scans of the same trees gave the same report: every entry with all
// its fields, in the same order; the same pending table; the same notices
// but "checking", in the same order; the same result.
inline void expect_same_report(const scan_run &a, const scan_run &b)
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
inline void run_scan(scan_run &run, const std::string &src, const std::string &dst,
                     bool subdirs, bool hidden = false)
{
    scan_with(run, src, dst, subdirs, hidden, 1);
    scan_run many;
    scan_with(many, src, dst, subdirs, hidden, 4);
    expect_same_report(run, many);
}

inline bool is_zero(const item_status &s)
{
    return s.size == 0 && s.mtime == 0 && s.mode == 0 && s.uid == 0 && s.gid == 0;
}

inline std::vector<std::string> sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

inline bool is_subsequence(const std::vector<std::string> &part,
                           const std::vector<std::string> &whole)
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
inline std::string in(const std::string &base, const std::string &rel)
{
    return base.empty() ? rel : base + "/" + rel;
}

// ---------------------------------------------------------------------------
// Trees that several subjects use.

// A path below the root of `t` whose full path is exactly `len` characters.
inline std::string rel_of_length(const temp_tree &t, size_t len)
{
    size_t left = len - t.root().size() - 1;
    std::string rel;
    while (left > 200) {
        rel += std::string(199, 'q') + "/";
        left -= 200;
    }
    return rel + std::string(left, 'q');
}

// The depth chain: pairs down to level 14 are compared, nothing below is
// queued; a level-14 pair gives "Maximum Levels Reached!" in the middle of
// the scan.
struct depth_tree {
    std::vector<std::string> chain;  // d1, d1/d2, ... d1/../d20
    std::string l14, e14;            // the two level-14 pairs
};

inline depth_tree build_depth(temp_tree &t, const std::string &base)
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

// Every file an entry: Dst holds the directories only.
inline void build_shape_differ(temp_tree &t, const std::string &base)
{
    for (int d = 0; d < 30; ++d) {
        std::string dir = "d" + std::to_string(d % 6) + "/e" + std::to_string(d);
        t.dir(in(base, "dst/" + dir));
        for (int k = 0; k < 40; ++k)
            t.file(in(base, "src/" + dir + "/f" + std::to_string(k)), 1, T);
    }
}

// ---------------------------------------------------------------------------
// Items that cannot be compared. Root passes every permission check, so as
// root these scans run in a child process that has dropped to uid and gid
// 65534; as another user they run as that user.

// Runs `body` unprivileged (as above) in a child process and returns what
// it printed. Sets `skip` when the child cannot be made to see the tree.
inline std::string run_unprivileged(const temp_tree &t,
                                    const std::function<std::string()> &body, std::string &skip)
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
inline std::string report_lines(const scan_run &run)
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
inline std::string item_text(not_compared_reason why, int error, const std::string &path)
{
    return std::to_string(why) + " " + std::to_string(error) + " " + path;
}

// The same item for each of `names` below `dir` ("" for the top).
inline std::vector<std::string> items_for(not_compared_reason why, int error,
                                          const std::string &dir,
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

inline child_report parse_report(const std::string &lines)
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
inline bool scan_unprivileged(const temp_tree &t, const std::string &src,
                              const std::string &dst, child_report &out, std::string &skip)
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

// ---------------------------------------------------------------------------
// The process the tests run in.

// The names of this process's threads, one each ("" for one that could not
// be read).
inline std::vector<std::string> thread_comms()
{
    std::vector<std::string> all;
    ::DIR *d = opendir("/proc/self/task");
    if (!d)
        return all;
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
        std::string name = comm;
        if (!name.empty() && name.back() == '\n')
            name.pop_back();
        all.push_back(name);
    }
    closedir(d);
    return all;
}

// Threads of this process called one of `names`, each counted once.
inline int threads_called(std::initializer_list<const char *> names)
{
    int n = 0;
    for (const std::string &comm : thread_comms())
        for (const char *name : names)
            if (comm == name) {
                ++n;
                break;
            }
    return n;
}

// Threads of this process that the scan started: its workers are called
// "brindel-scan", and "brindel-idle" while they wait for the next scan.
inline int scan_workers() { return threads_called({"brindel-scan"}); }

inline long address_space_kib()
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

inline bool exited_well(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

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

// ---------------------------------------------------------------------------
// Lists.

// An entry whose Src item has the file type `type` (S_IFDIR, S_IFREG, ...).
inline list_entry make_entry(const std::string &name, diff_code code, mode_t type)
{
    list_entry e{};
    e.name = name;
    e.diff_code = code;
    e.src_stat.mode = type | 0644;
    return e;
}

#endif
