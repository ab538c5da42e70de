// Synthetic trees for scan_bench: a Src tree of a given number of files in a
// realistic shape and its Dst copies, built with many threads and kept
// between runs on request.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "bench/bench.h"

namespace {

// splitmix64: small, fast, and the same sequence everywhere, so a tree is a
// function of its size and seed only.
struct rng {
    uint64_t s;
    uint64_t next()
    {
        uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Result lies in 0 to n - 1, and n must not be 0. Each call uses up one draw, so adding,
    // dropping or moving a call changes every later choice made from the same generator.
    uint64_t below(uint64_t n) { return next() % n; }
};

const char *const dir_words[] = {
    "src", "lib", "include", "docs", "assets", "images", "photos", "music", "build",
    "tests", "data", "archive", "2019", "2020", "2021", "2022", "2023", "backup",
    "projects", "notes", "drafts", "config", "scripts", "tools", "vendor", "third_party",
    "Downloads", "Documents", "Pictures", "invoices", "reports", "old", "static",
    "templates", "fonts", "icons", "locale", "modules", "Holiday Photos", "client-work"};
const char *const hidden_dir_words[] = {"cache", "git", "config", "local", "thumbnails"};
const char *const file_words[] = {
    "report", "notes", "main", "index", "readme", "config", "invoice", "photo", "track",
    "chapter", "summary", "draft", "budget", "letter", "schedule", "backup", "data",
    "export", "thumbnail", "module", "test", "util", "helper", "style", "Scan"};
const char *const exts[] = {"txt", "pdf", "jpg", "png", "cpp", "h", "md", "json", "xml", "csv",
                            "mp3", "log", "html", "css", "js", "py", "tar.gz", "docx", "conf"};

// N comes from the array itself, so lengthening a word list changes which word a given draw
// selects.
template <size_t N>
const char *pick(rng &r, const char *const (&words)[N])
{
    return words[r.below(N)];
}

// What Dst holds in place of a Src directory.
enum {
    DST_SAME = 0,     // the same directory: compared
    DST_REMOVED = 1,  // nothing: the Src directory is one entry
    DST_FILE = 2,     // an old regular file: compared like a file, one entry
    DST_UNDER = 3     // an ancestor is removed or replaced: never compared
};

// A directory is known by its index in the plan vector. That index also seeds its file plan, so
// the order of the vector is part of the result.
struct dir_plan {
    std::string rel;  // relative to src; "" for the top
    int depth;
    int files;
    int dst;
    bool fifo;  // also holds a named pipe (never reported)
    // Indexes into the plan vector, not pointers, because the vector reallocates while it grows.
    std::vector<int> children;
};

// Shape: breadth-first, 0 to 7 subdirectories per directory and 20 to 50
// files in each, until the files add up to the total.
void plan_tree(long files, uint64_t seed, std::vector<dir_plan> &dirs)
{
    rng r{seed};
    dirs.clear();
    // The top directory takes 20 to 50 files. If that exceeds the request it is cut back: for 10
    // files and a draw of 33, the top gets 10, total stays 33 and the growing loop never runs.
    dirs.push_back(dir_plan{"", 0, static_cast<int>(20 + r.below(31)), DST_SAME, false, {}});
    long total = dirs[0].files;
    if (total > files)
        dirs[0].files = static_cast<int>(files);
    // The vector doubles as the breadth-first queue: next is the directory being grown and new
    // children go to the end. After a random restart the walk carries on from that index towards
    // the end again.
    for (size_t next = 0; total < files; ++next) {
        if (next == dirs.size())
            next = r.below(dirs.size());  // every branch ended: grow a random one
        int parent = static_cast<int>(next);
        int depth = dirs[parent].depth + 1;
        // Directories at depth 11 get no children, so no path goes deeper than that.
        int kids = depth > 11 ? 0 : static_cast<int>(r.below(8));
        // The last directory in the queue gets two children when it drew none, so that growth does
        // not stop there. At the depth limit this is not possible and the random restart takes
        // over.
        if (next + 1 == dirs.size() && kids == 0 && depth <= 11)
            kids = 2;
        // A directory grown again keeps the names it already has.
        std::unordered_set<std::string> used;
        for (int c : dirs[parent].children) {
            const std::string &rel = dirs[c].rel;
            size_t slash = rel.rfind('/');
            used.insert(slash == std::string::npos ? rel : rel.substr(slash + 1));
        }
        for (int k = 0; k < kids && total < files; ++k) {
            std::string name;
            if (r.below(100) < 3) {
                name = std::string(".") + pick(r, hidden_dir_words);
            } else {
                name = pick(r, dir_words);
                if (r.below(3) == 0)
                    name += "_" + std::to_string(r.below(1000));
            }
            // insert reports false for a name already present, so the suffix is repeated until the
            // name is new. With k = 3, src becomes src-3, and if that is taken too, src-3-3.
            while (!used.insert(name).second)
                name += "-" + std::to_string(k);
            dir_plan d;
            d.rel = dirs[parent].rel.empty() ? name : dirs[parent].rel + "/" + name;
            d.depth = depth;
            d.files = static_cast<int>(20 + r.below(31));
            // The last directory takes only what is left, so the sum is exact. With 100 wanted, 80
            // placed and a draw of 35, it gets 20 files and both loops end.
            if (total + d.files > files)
                d.files = static_cast<int>(files - total);
            total += d.files;
            // Anything below a directory that Dst lacks or holds as a file is itself absent from
            // Dst, so the state passes down and no draw is made. Otherwise, of 1000 values, 0 to 9
            // mean removed, 10 and 11 a file, and the rest the same directory.
            int pstate = dirs[parent].dst;
            if (pstate != DST_SAME)
                d.dst = DST_UNDER;
            else {
                uint64_t u = r.below(1000);
                d.dst = u < 10 ? DST_REMOVED : u < 12 ? DST_FILE : DST_SAME;
            }
            d.fifo = r.below(100) < 3;
            int index = static_cast<int>(dirs.size());
            dirs.push_back(std::move(d));
            dirs[parent].children.push_back(index);
        }
    }
}

// What happens to one Src file in Dst.
enum {
    F_SAME,         // same second (another fraction) and same size
    F_REMOVED,      // code 1
    F_DST_OLDER,    // code 2
    F_DST_NEWER,    // code 3
    F_DST_SMALLER,  // code 4 (same second)
    F_DST_LARGER,   // code 5 (same second)
    F_DST_IS_DIR    // a directory of that name in Dst: not reported
};

// One Src file and its Dst counterpart. The dst_ fields start as a match and only the one that
// belongs to the fate is changed, so each file yields at most one difference.
struct file_plan {
    std::string name;
    int64_t size;
    int64_t sec;
    long nsec;
    int fate;
    int64_t dst_size;
    int64_t dst_sec;
    long dst_nsec;
    bool dst_extra;  // Dst also has a file that Src lacks (never reported)
};

// The form is chosen by percentage: 5 hidden, 25 camera style, 40 word with number, 20 plain word,
// 10 long with spaces. The plain form leaves out i and can repeat within a directory, so the
// caller has to make names unique.
std::string file_name(rng &r, int i)
{
    uint64_t u = r.below(100);
    std::string n;
    if (u < 5)
        n = std::string(".") + pick(r, file_words) + "-" + std::to_string(i);
    else if (u < 30) {
        char buf[32];
        snprintf(buf, sizeof buf, "IMG_%04d.jpg", 1000 + i);
        n = buf;
    } else if (u < 70)
        n = std::string(pick(r, file_words)) + "_" + std::to_string(i) + "." + pick(r, exts);
    else if (u < 90)
        n = std::string(pick(r, file_words)) + "." + pick(r, exts);
    else
        n = std::string(pick(r, file_words)) + "-" + pick(r, file_words) + "-" +
            pick(r, file_words) + " (" + std::to_string(i) + ")." + pick(r, exts);
    return n;
}

// About 10% of files are empty, 55% have 1 to 8191 bytes, 30% run from 8 KiB to just under 2 MiB +
// 8 KiB, and 5% from 2 MiB to just under 202 MiB.
int64_t file_size(rng &r)
{
    uint64_t u = r.below(100);
    if (u < 10)
        return 0;
    if (u < 65)
        return static_cast<int64_t>(1 + r.below(8191));
    if (u < 95)
        return static_cast<int64_t>(8192 + r.below(2 << 20));
    return static_cast<int64_t>((2 << 20) + r.below(200 << 20));
}

void plan_files(const dir_plan &d, uint64_t seed, int index, std::vector<file_plan> &out)
{
    // Every directory has a generator of its own, derived from the seed and its index, so its
    // files do not depend on which thread plans it or when. Adding 1 keeps directory 0 from using
    // the bare seed, which would repeat the draws of plan_tree.
    rng r{seed ^ (0x5851f42d4c957f2dULL * static_cast<uint64_t>(index + 1))};
    out.clear();
    std::unordered_set<std::string> used;
    for (int i = 0; i < d.files; ++i) {
        file_plan f;
        f.name = file_name(r, i);
        while (!used.insert(f.name).second)
            f.name += "~" + std::to_string(i);
        f.size = file_size(r);
        f.sec = 1500000000 + static_cast<int64_t>(r.below(200000000));
        f.nsec = static_cast<long>(r.below(1000000000));
        f.dst_size = f.size;
        f.dst_sec = f.sec;
        f.dst_nsec = static_cast<long>(r.below(1000000000));  // fractions never count
        uint64_t u = r.below(10000);
        // A third of the shifts are exactly one second, the smallest difference that must be
        // noticed. The shift is drawn even for files that do not use it.
        int64_t shift = r.below(3) == 0 ? 1 : 1 + static_cast<int64_t>(r.below(100000));
        if (u < 150)
            f.fate = F_REMOVED;
        else if (u < 250) {
            f.fate = F_DST_OLDER;
            f.dst_sec -= shift;
        } else if (u < 350) {
            f.fate = F_DST_NEWER;
            f.dst_sec += shift;
        } else if (u < 425 && f.size > 0) {
            // An empty file cannot have a smaller copy, and below(0) would divide by zero. With u
            // = 400 and size 0 this test fails and the next one makes the file F_DST_LARGER
            // instead.
            f.fate = F_DST_SMALLER;
            f.dst_size = static_cast<int64_t>(r.below(static_cast<uint64_t>(f.size)));
        } else if (u < 500) {
            f.fate = F_DST_LARGER;
            // The added 1 guarantees a real difference: the copy is 1 to 4096 bytes larger.
            f.dst_size = f.size + 1 + static_cast<int64_t>(r.below(4096));
        } else if (u < 520)
            f.fate = F_DST_IS_DIR;
        else
            f.fate = F_SAME;
        f.dst_extra = r.below(100) == 0;
        out.push_back(std::move(f));
    }
}

// Returns 1 on success and 0 on failure, leaving errno for the caller's message. O_EXCL makes an
// existing name an error, so two planned files can never silently become one.
int make_file(int dir_fd, const char *name, int64_t size, int64_t sec, long nsec)
{
    int fd = openat(dir_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return 0;
    int ok = 1;
    // The size is set without writing data, so even files of many megabytes are quick to make and
    // take hardly any space where the file system supports holes.
    if (size > 0 && ftruncate(fd, size) != 0)
        ok = 0;
    // Times are set after the size, because ftruncate changes the modification time.
    struct timespec ts[2] = {{sec, nsec}, {sec, nsec}};
    if (futimens(fd, ts) != 0)
        ok = 0;
    close(fd);
    return ok;
}

const int64_t replaced_dir_time = 1000000000;  // older than any Src directory

// Shared by all build workers. The plan and the tree are only read, next is atomic, and the
// expected counts and the error are touched under lock while workers run.
struct build_job {
    const std::vector<dir_plan> *dirs;
    const bench_tree *tree;
    uint64_t seed;
    bool create;
    std::atomic<size_t> next{0};
    std::mutex lock;
    walk_counts expect_dst;
    walk_counts expect_dirs;
    std::string error;
};

// Keeps the first error only. It reads errno, so it must be called before any close or other call
// that could change it.
void fail(build_job &job, const std::string &what)
{
    std::lock_guard<std::mutex> g(job.lock);
    if (job.error.empty())
        job.error = what + ": " + strerror(errno);
}

// Plans (and with job.create, creates) the files of directories taken in
// turn, adding up what the comparisons must find.
void build_worker(build_job &job)
{
    const std::vector<dir_plan> &dirs = *job.dirs;
    walk_counts ed, ek;
    clear_counts(ed);
    clear_counts(ek);
    std::vector<file_plan> files;
    for (;;) {
        // Hands out each index once without the lock. A worker that gets an index past the end is
        // finished.
        size_t i = job.next.fetch_add(1);
        if (i >= dirs.size())
            break;
        const dir_plan &d = dirs[i];
        // Planned even when nothing is created: the expected counts of a reused tree come from
        // here, not from the disk.
        plan_files(d, job.seed, static_cast<int>(i), files);

        // dst-dirs: every directory is common, every file is missing.
        ++ek.dirs_scanned;
        ek.src_names += d.files + (d.fifo ? 1 : 0) + static_cast<long>(d.children.size());
        ek.codes[1] += d.files;

        // Only directories present on both sides are compared entry by entry; the files of the
        // others add nothing here.
        if (d.dst == DST_SAME) {
            ++ed.dirs_scanned;
            ed.src_names += d.files + (d.fifo ? 1 : 0) + static_cast<long>(d.children.size());
            // A missing child is one entry of code 6, whatever it contains. A child replaced by a
            // file is code 2, because make_dirs gives that file a very old time.
            for (int c : d.children) {
                if (dirs[c].dst == DST_REMOVED)
                    ++ed.codes[6];
                else if (dirs[c].dst == DST_FILE)
                    ++ed.codes[2];
            }
            for (const file_plan &f : files) {
                switch (f.fate) {
                case F_REMOVED: ++ed.codes[1]; break;
                case F_DST_OLDER: ++ed.codes[2]; break;
                case F_DST_NEWER: ++ed.codes[3]; break;
                case F_DST_SMALLER: ++ed.codes[4]; break;
                case F_DST_LARGER: ++ed.codes[5]; break;
                default: break;
                }
            }
        }
        if (!job.create)
            continue;

        std::string sp = job.tree->src + (d.rel.empty() ? "" : "/" + d.rel);
        int sfd = open(sp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (sfd < 0) {
            fail(job, sp);
            break;
        }
        // Stays -1 when Dst has no such directory; the loop below then makes the Src files only.
        int dfd = -1;
        if (d.dst == DST_SAME) {
            std::string dp = job.tree->dst + (d.rel.empty() ? "" : "/" + d.rel);
            dfd = open(dp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dfd < 0) {
                fail(job, dp);
                close(sfd);
                break;
            }
        }
        bool ok = true;
        for (size_t k = 0; ok && k < files.size(); ++k) {
            const file_plan &f = files[k];
            if (!make_file(sfd, f.name.c_str(), f.size, f.sec, f.nsec)) {
                fail(job, sp + "/" + f.name);
                ok = false;
                break;
            }
            if (dfd < 0)
                continue;
            if (f.fate == F_DST_IS_DIR) {
                if (mkdirat(dfd, f.name.c_str(), 0755) != 0) {
                    fail(job, "dst " + f.name);
                    ok = false;
                }
            } else if (f.fate != F_REMOVED &&
                       !make_file(dfd, f.name.c_str(), f.dst_size, f.dst_sec, f.dst_nsec)) {
                fail(job, "dst " + f.name);
                ok = false;
            }
            if (ok && f.dst_extra) {
                // The file's index keeps these names distinct within the directory.
                std::string extra = "zz-only-in-dst-" + std::to_string(k) + ".tmp";
                if (!make_file(dfd, extra.c_str(), 10, f.sec, 0)) {
                    fail(job, "dst " + extra);
                    ok = false;
                }
            }
        }
        if (ok && d.fifo && mkfifoat(sfd, "pipe", 0644) != 0) {
            fail(job, sp + "/pipe");
            ok = false;
        }
        if (dfd >= 0)
            close(dfd);
        close(sfd);
        if (!ok)
            break;
    }
    // Each worker counts privately and merges once, so the lock is not taken per file. A worker
    // that stopped early merges too, but make_tree drops the counts when an error is set.
    std::lock_guard<std::mutex> g(job.lock);
    for (int c = 0; c < 7; ++c) {
        job.expect_dst.codes[c] += ed.codes[c];
        job.expect_dirs.codes[c] += ek.codes[c];
    }
    job.expect_dst.src_names += ed.src_names;
    job.expect_dst.dirs_scanned += ed.dirs_scanned;
    job.expect_dirs.src_names += ek.src_names;
    job.expect_dirs.dirs_scanned += ek.dirs_scanned;
}

const char marker_name[] = ".scan_bench_tree";

// Decides whether a kept tree may be reused. It holds only the file count and the seed, so after a
// change to the planning code the fixed text must change too, or old trees would be checked
// against new counts.
std::string marker_text(long files, uint64_t seed)
{
    return "scan_bench tree 1 files=" + std::to_string(files) + " seed=" + std::to_string(seed) +
           "\n";
}

// The marker's content, "" when there is none.
std::string read_marker(const std::string &dir)
{
    std::string path = dir + "/" + marker_name;
    FILE *f = fopen(path.c_str(), "r");
    if (!f)
        return "";
    char buf[256];
    size_t n = fread(buf, 1, sizeof buf, f);
    fclose(f);
    return std::string(buf, n);
}

int write_marker(const std::string &dir, const std::string &text)
{
    std::string path = dir + "/" + marker_name;
    FILE *f = fopen(path.c_str(), "w");
    if (!f)
        return 0;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose comes first so that the file is closed even after a short write. Its result counts
    // because buffered data may only reach the file at that point.
    return fclose(f) == 0 && ok ? 1 : 0;
}

// A directory that already exists is an error here, as callers expect to build from nothing.
int make_dir(const std::string &path)
{
    if (mkdir(path.c_str(), 0755) == 0)
        return 1;
    fprintf(stderr, "scan_bench: mkdir %s: %s\n", path.c_str(), strerror(errno));
    return 0;
}

int make_dirs(const std::vector<dir_plan> &dirs, const bench_tree &t)
{
    // plan_tree appends children after their parent, so each mkdir finds its parent in place.
    // dst-dirs gets every directory; dst gets only the common ones and the replacing files.
    for (const dir_plan &d : dirs) {
        if (d.rel.empty())
            continue;
        if (!make_dir(t.src + "/" + d.rel) || !make_dir(t.dst_dirs + "/" + d.rel))
            return 0;
        if (d.dst == DST_SAME && !make_dir(t.dst + "/" + d.rel))
            return 0;
        if (d.dst == DST_FILE) {
            std::string p = t.dst + "/" + d.rel;
            int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            struct timespec ts[2] = {{replaced_dir_time, 0}, {replaced_dir_time, 0}};
            if (fd < 0 || futimens(fd, ts) != 0) {
                fprintf(stderr, "scan_bench: %s: %s\n", p.c_str(), strerror(errno));
                if (fd >= 0)
                    close(fd);
                return 0;
            }
            close(fd);
        }
    }
    return 1;
}

}  // namespace

// Counts from an arbitrary start and is not moved by changes of the wall clock, so only
// differences between two calls mean anything.
double now_seconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Returns 1 with out filled in, or 0 after a message on standard error. root must already exist,
// since only the last part of the path is created.
int make_tree(const std::string &root, long files, uint64_t seed, int jobs, bench_tree &out)
{
    double t0 = now_seconds();
    out.files = files;
    out.dir = root + "/files-" + std::to_string(files);
    out.src = out.dir + "/src";
    out.dst = out.dir + "/dst";
    out.dst_dirs = out.dir + "/dst-dirs";
    out.dst_empty = out.dir + "/dst-empty";

    std::vector<dir_plan> dirs;
    plan_tree(files, seed, dirs);
    out.dirs = static_cast<long>(dirs.size());
    out.depth = 0;
    for (const dir_plan &d : dirs)
        out.depth = d.depth > out.depth ? d.depth : out.depth;

    const std::string want = marker_text(files, seed);
    struct stat st;
    bool exists = stat(out.dir.c_str(), &st) == 0;
    std::string found = exists ? read_marker(out.dir) : "";
    out.reused = exists && found == want;
    if (exists && !out.reused) {
        // The first 15 characters are common to finished and unfinished markers, so a tree with
        // another seed or an interrupted build is removed and rebuilt. A directory without a
        // marker reads as "" and is left alone.
        if (found.compare(0, 15, "scan_bench tree") != 0) {
            fprintf(stderr, "scan_bench: %s exists and was not built by scan_bench\n",
                    out.dir.c_str());
            return 0;
        }
        if (!remove_tree(out.dir, jobs))
            return 0;
    }
    if (!out.reused) {
        // The marker says "building" until the last file is made, so that an
        // interrupted build is rebuilt, not reused.
        if (!make_dir(out.dir) || !write_marker(out.dir, "scan_bench tree building\n"))
            return 0;
        if (!make_dir(out.src) || !make_dir(out.dst) || !make_dir(out.dst_dirs) ||
            !make_dir(out.dst_empty) || !make_dirs(dirs, out))
            return 0;
    }

    // The job points to locals of this function, so the threads must be joined before it returns.
    build_job job;
    job.dirs = &dirs;
    job.tree = &out;
    job.seed = seed;
    job.create = !out.reused;
    clear_counts(job.expect_dst);
    clear_counts(job.expect_dirs);
    int n = jobs < 1 ? 1 : jobs;
    std::vector<std::thread> threads;
    // Starts at 1 because the calling thread works too: 4 jobs mean 3 new threads, and 1 or fewer
    // mean none.
    for (int i = 1; i < n; ++i)
        threads.emplace_back(build_worker, std::ref(job));
    build_worker(job);
    for (std::thread &t : threads)
        t.join();
    if (!job.error.empty()) {
        fprintf(stderr, "scan_bench: building %s: %s\n", out.dir.c_str(), job.error.c_str());
        return 0;
    }
    out.expect_dst = job.expect_dst;
    out.expect_dirs = job.expect_dirs;

    if (!out.reused) {
        // Write the tree back now, so that writeback does not run under the
        // timed scans.
        int fd = open(out.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            syncfs(fd);
            close(fd);
        }
        // Replaces the "building" text only after every worker has finished without error.
        if (!write_marker(out.dir, want)) {
            fprintf(stderr, "scan_bench: cannot write the marker in %s\n", out.dir.c_str());
            return 0;
        }
    }
    out.build_seconds = now_seconds() - t0;
    return 1;
}

// Gives the same names as make_tree for the same arguments without touching the disk. paths and
// is_dir run in parallel, paths are relative to src, and the top directory itself is left out.
void tree_items(long files, uint64_t seed, std::vector<std::string> &paths,
                std::vector<char> &is_dir)
{
    std::vector<dir_plan> dirs;
    plan_tree(files, seed, dirs);
    std::vector<file_plan> fs;
    paths.clear();
    is_dir.clear();
    for (size_t i = 0; i < dirs.size(); ++i) {
        if (!dirs[i].rel.empty()) {
            paths.push_back(dirs[i].rel);
            is_dir.push_back(1);
        }
        plan_files(dirs[i], seed, static_cast<int>(i), fs);
        for (const file_plan &f : fs) {
            paths.push_back(dirs[i].rel.empty() ? f.name : dirs[i].rel + "/" + f.name);
            is_dir.push_back(0);
        }
    }
}

namespace {

struct remove_job {
    std::mutex lock;
    std::condition_variable wake;
    std::vector<std::string> dirs;  // in the order found: parents before children
    size_t next = 0;
    // Directories taken but not yet finished. While it is above 0, more subdirectories may still
    // be added to the list.
    int busy = 0;
    std::atomic<int> failures{0};
};

// Takes directories in turn, unlinks everything in them that is not a
// directory and adds their subdirectories to the list.
void remove_worker(remove_job &job)
{
    std::vector<std::string> found;
    for (;;) {
        std::string path;
        {
            std::unique_lock<std::mutex> g(job.lock);
            // An empty queue alone does not mean the end, since a busy worker may still add to it.
            // Waking with nothing queued therefore means that busy is 0 and all is done.
            job.wake.wait(g, [&] { return job.next < job.dirs.size() || job.busy == 0; });
            if (job.next == job.dirs.size())
                break;
            // Copied, not moved: remove_tree needs the full list again for its rmdir pass.
            path = job.dirs[job.next++];
            ++job.busy;
        }
        found.clear();
        int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        // On success the stream owns fd and closedir closes it; on failure fd is closed by hand.
        DIR *d = fd >= 0 ? fdopendir(fd) : nullptr;
        if (!d) {
            if (fd >= 0)
                close(fd);
            ++job.failures;
        } else {
            while (const struct dirent *de = readdir(d)) {
                const char *n = de->d_name;
                if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')))
                    continue;
                bool dir = de->d_type == DT_DIR;
                // Some file systems do not report the type, so it is looked up. Links are not
                // followed: a link to a directory is unlinked and its target stays untouched.
                if (de->d_type == DT_UNKNOWN) {
                    struct stat st;
                    dir = fstatat(fd, n, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
                }
                if (dir)
                    found.push_back(path + "/" + n);
                else if (unlinkat(fd, n, 0) != 0)
                    ++job.failures;
            }
            closedir(d);
        }
        // New directories are added and busy is lowered under one lock. If busy fell first,
        // waiting workers could see no work and quit too soon.
        std::lock_guard<std::mutex> g(job.lock);
        for (std::string &f : found)
            job.dirs.push_back(std::move(f));
        --job.busy;
        job.wake.notify_all();
    }
}

}  // namespace

// Works in two phases: threads unlink the files and collect the directories, then this thread
// removes the directories. Failures are counted and do not stop the work; any failure makes the
// result 0.
int remove_tree(const std::string &path, int jobs)
{
    remove_job job;
    job.dirs.push_back(path);
    int n = jobs < 1 ? 1 : jobs;
    std::vector<std::thread> threads;
    for (int i = 1; i < n; ++i)
        threads.emplace_back(remove_worker, std::ref(job));
    remove_worker(job);
    for (std::thread &t : threads)
        t.join();
    // A child is always found after its parent: removing in reverse order
    // empties every directory before it goes.
    for (size_t i = job.dirs.size(); i-- > 0;)
        if (rmdir(job.dirs[i].c_str()) != 0)
            ++job.failures;
    if (job.failures > 0) {
        fprintf(stderr, "scan_bench: could not remove everything in %s\n", path.c_str());
        return 0;
    }
    return 1;
}
