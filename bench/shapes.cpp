// Planning and building the shapes of shapes.h.
#include "bench/shapes.h"
#include "bench/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

// Turns a recipe into a Src and Dst pair whose differences are known beforehand. plan_shape lays
// out the directories and numbers the files across the whole tree; a file's name, size, time and
// fate all follow from its number. Threads can therefore write files in any order, and
// expected_counts can work out the result without reading the disk. make_shape runs the steps in
// order and uses a marker file to decide whether an existing tree is reused, rebuilt or refused.
// The marker gets its final text last, so an unfinished tree is not reused.
const int deepest_queued = 14;

// One planned directory. Parents come before their children in the list, which make_shape relies
// on when it creates them in order.
struct shape_dir {
    std::string rel;  // "" for the top
    int level;
    long files;
    long first_file;  // number of its first file over the whole tree
    // Direct subdirectories only; a scan reads these names along with the files.
    long children = 0;
};

// Spread: breadth first, `fanout` subdirectories a directory, the files shared
// evenly. Chain: the chain directory of each level has ten side branches,
// a directory and five subdirectories of it; the files are shared evenly
// over every directory.
void plan_shape(const shape_recipe &s, std::vector<shape_dir> &dirs)
{
    dirs.clear();
    dirs.push_back(shape_dir{"", 0, 0, 0});
    if (s.kind == shape_kind::spread) {
        // The list doubles as the queue, with next as the parent being filled. Six directories at
        // fanout 2 give the top two children, the first child two and the second one. fanout must
        // be at least 1 or the list would never grow.
        for (size_t next = 0; static_cast<long>(dirs.size()) < s.dirs; ++next) {
            for (int k = 0; k < s.fanout && static_cast<long>(dirs.size()) < s.dirs; ++k) {
                char digits[16];
                snprintf(digits, sizeof digits, "%02d", k);
                const std::string name = s.dir_prefix + digits;
                // p is valid only until the push_back below, which may move the elements, so rel
                // and level are worked out first.
                const shape_dir &p = dirs[next];
                std::string rel = p.rel.empty() ? name : p.rel + "/" + name;
                int level = p.level + 1;
                ++dirs[next].children;
                dirs.push_back(shape_dir{rel, level, 0, 0});
            }
        }
    } else if (s.kind == shape_kind::chain) {
        // An index rather than a pointer, because add grows the vector.
        size_t link = 0;
        // Each level adds 10 branches and 50 leaves. With 15 levels that makes 900 side
        // directories plus 15 links including the top, 915 in all.
        for (int level = 0; level < s.levels; ++level) {
            std::string base = dirs[link].rel;
            auto add = [&dirs](size_t parent, const std::string &name) {
                const shape_dir &p = dirs[parent];
                std::string rel = p.rel.empty() ? name : p.rel + "/" + name;
                dirs.push_back(shape_dir{rel, p.level + 1, 0, 0});
                ++dirs[parent].children;
                return dirs.size() - 1;
            };
            for (int b = 0; b < 10; ++b) {
                size_t side = add(link, "branch-" + std::to_string(b));
                for (int k = 0; k < 5; ++k)
                    add(side, "leaf-" + std::to_string(k));
            }
            if (level + 1 < s.levels)
                link = add(link, "chain");
        }
    }
    long n = static_cast<long>(dirs.size());
    long given = 0;
    for (long i = 0; i < n; ++i) {
        dirs[i].first_file = given;
        // The first files % n directories take one extra file: 10 files over 4 directories give 3,
        // 3, 2, 2, with first_file at 0, 3, 6 and 8.
        dirs[i].files = s.files / n + (i < s.files % n ? 1 : 0);
        given += dirs[i].files;
    }
}

// File g of the tree: its name, and what Dst holds for it in the copy.
// 1 in 97 is missing, 1 in 50 is older in Dst, 1 in 211 is larger there.
enum { SAME, MISSING, OLDER, LARGER };
// The first matching test wins, so each file has one fate: 3107 matches both the missing and the
// older rule and counts as MISSING.
int fate_of(long g)
{
    if (g % 97 == 3)
        return MISSING;
    if (g % 50 == 7)
        return OLDER;
    if (g % 211 == 5)
        return LARGER;
    return SAME;
}

// The number in the name keeps names distinct: file 8 is "notes_0000008.jpg".
void file_name(long g, char *buf, size_t size)
{
    static const char *const words[] = {"report", "IMG", "notes", "track", "invoice", "data"};
    static const char *const exts[] = {"txt", "jpg", "pdf", "mp3", "json", "csv", "tar.gz"};
    snprintf(buf, size, "%s_%07ld.%s", words[g % 6], g, exts[(g / 6) % 7]);
}

// The mean length of the files' paths relative to Src.
double mean_file_path(const std::vector<shape_dir> &dirs)
{
    double bytes = 0, files = 0;
    char name[64];
    for (const shape_dir &d : dirs) {
        for (long i = 0; i < d.files; ++i) {
            file_name(d.first_file + i, name, sizeof name);
            bytes += static_cast<double>(strlen(name) + (d.rel.empty() ? 0 : d.rel.size() + 1));
        }
        files += static_cast<double>(d.files);
    }
    return files > 0 ? bytes / files : 0;
}

// A fixed base gives repeated builds of a recipe the same file times.
const int64_t base_time = 1600000000;

// A unit of building: files [begin, end) of one directory.
struct build_unit {
    size_t dir;
    long begin, end;
};

// Shared by all workers. dirs, tree and units are only read while they run, next hands out the
// work, and lock guards error.
struct build_job {
    const std::vector<shape_dir> *dirs;
    const shape_tree *tree;
    std::vector<build_unit> units;
    std::atomic<size_t> next{0};
    std::mutex lock;
    std::string error;
};

void build_worker(build_job &job)
{
    char name[64];
    for (;;) {
        // The atomic step gives each unit to one worker. next may pass the end, which just tells
        // the remaining workers to stop.
        size_t u = job.next.fetch_add(1);
        if (u >= job.units.size())
            return;
        const build_unit &b = job.units[u];
        const shape_dir &d = (*job.dirs)[b.dir];
        std::string sp = job.tree->src + (d.rel.empty() ? "" : "/" + d.rel);
        std::string dp = job.tree->dst + (d.rel.empty() ? "" : "/" + d.rel);
        int sfd = open(sp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // -2 means Dst gets no files on purpose, while -1 is a failed open; the test below lets
        // only the first through.
        int dfd = job.tree->recipe.all_differ ? -2 : open(dp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        bool ok = sfd >= 0 && dfd != -1;
        for (long i = b.begin; ok && i < b.end; ++i) {
            long g = d.first_file + i;
            file_name(g, name, sizeof name);
            // Sizes cycle from 0 to 1200 bytes in steps of 100: file 15 gets 200.
            int64_t size = g % 13 * 100;
            int64_t sec = base_time + g % 100000;
            ok = make_timed_file(sfd, name, size, sec) != 0;
            if (!ok || dfd < 0)
                continue;
            switch (fate_of(g)) {
            case MISSING: break;
            // The size stays the same, so only the time differs; the LARGER case keeps the time
            // and adds one byte.
            case OLDER: ok = make_timed_file(dfd, name, size, sec - 10) != 0; break;
            case LARGER: ok = make_timed_file(dfd, name, size + 1, sec) != 0; break;
            default: ok = make_timed_file(dfd, name, size, sec) != 0; break;
            }
        }
        if (!ok) {
            // Only the first error is kept. Its text is made before the closes below, which could
            // change errno.
            std::lock_guard<std::mutex> g(job.lock);
            if (job.error.empty())
                job.error = sp + ": " + strerror(errno);
        }
        if (sfd >= 0)
            close(sfd);
        if (dfd >= 0)
            close(dfd);
        if (!ok)
            return;
    }
}

// What a comparison of Src with Dst must find.
void expected_counts(const shape_recipe &s, const std::vector<shape_dir> &dirs, walk_counts &c)
{
    clear_counts(c);
    for (const shape_dir &d : dirs) {
        // The walk does not read directories below this level, so they add nothing themselves,
        // though their parents still count them as names. The limit must match the one in the
        // walkers.
        if (d.level > deepest_queued)
            continue;
        ++c.dirs_scanned;
        c.src_names += d.files + d.children;
        // In the 15-level chain this holds for 11 directories at level 14: the last link and the
        // ten branches beside it.
        if (d.level == deepest_queued && d.children > 0)
            ++c.max_levels;
        for (long i = 0; i < d.files; ++i) {
            int f = s.all_differ ? MISSING : fate_of(d.first_file + i);
            // Missing, older and larger files are codes 1, 2 and 5. Subdirectories exist on both
            // sides and add no code.
            c.codes[1] += f == MISSING;
            c.codes[2] += f == OLDER;
            c.codes[5] += f == LARGER;
        }
    }
}

// Lists the recipe values that shape the tree, so changing one makes the stored marker differ and
// forces a rebuild. A new field that affects the tree belongs here too.
std::string marker_text(const shape_recipe &s)
{
    char buf[256];
    snprintf(buf, sizeof buf,
             "scan_bench shape 1 kind=%d files=%ld dirs=%ld fanout=%d levels=%d differ=%d\n",
             static_cast<int>(s.kind), s.files, s.dirs, s.fanout, s.levels, s.all_differ ? 1 : 0);
    // Trees of the first names keep their marker.
    if (s.dir_prefix != "dir-")
        return std::string(buf) + "dir_prefix=" + s.dir_prefix + "\n";
    return buf;
}

}  // namespace

std::vector<shape_recipe> shape_recipes(double scale)
{
    // At least 1 after rounding, so a tiny scale never asks for zero files or directories.
    auto n = [scale](long v) { return std::max(1L, std::lround(static_cast<double>(v) * scale)); };
    std::vector<shape_recipe> v;
    shape_recipe s;
    s = spread_recipe("100k-10k", n(100000), n(10000));
    s.what = "100k files in 10k directories";
    v.push_back(s);
    s = spread_recipe("500k-30k", n(500000), n(30000));
    s.what = "500k files in 30k directories";
    v.push_back(s);
    s = shape_recipe{};
    s.name = "chain";
    s.kind = shape_kind::chain;
    s.levels = 15;
    s.files = n(200000);
    s.what = "a chain 15 levels deep with fan-out";
    v.push_back(s);
    // Fifteen levels of two subdirectories each: 32,767 directories, the
    // deepest compared level full.
    s = spread_recipe("binary-15", n(200000), n(32767));
    s.fanout = 2;
    s.what = "15 levels deep, two subdirectories a directory";
    v.push_back(s);
    s = shape_recipe{};
    s.name = "flat-300k";
    s.kind = shape_kind::flat;
    s.files = n(300000);
    s.dirs = 1;
    s.what = "one directory of 300k files";
    v.push_back(s);
    s = spread_recipe("1m-differ", n(1000000), n(30000));
    s.all_differ = true;
    s.what = "1M files in 30k directories, every file differs";
    v.push_back(s);
    // The same with directory names of 14 characters: paths of 85 bytes on
    // average, as the memory goal assumes.
    s.name = "1m-long-paths";
    // s still holds the 1m-differ recipe, so its file count, directory count and all_differ carry
    // over.
    s.dir_prefix = "photos-2026-";
    s.tail_only = true;
    s.what = "the same with paths of 85 bytes on average";
    v.push_back(s);
    return v;
}

// dirs is raised to at least 1 because the top directory always exists.
shape_recipe spread_recipe(const std::string &name, long files, long dirs)
{
    shape_recipe s;
    s.name = name;
    s.kind = shape_kind::spread;
    s.files = files;
    s.dirs = dirs < 1 ? 1 : dirs;
    return s;
}

// Returns 1 when the tree is ready, whether reused or built, and 0 on failure. The plan and
// expected counts are computed in both cases, so out.expect is filled for a reused tree too.
int make_shape(const std::string &root, const shape_recipe &recipe, int jobs, shape_tree &out)
{
    double t0 = now_seconds();
    out.recipe = recipe;
    out.dir = root + "/shape-" + recipe.name;
    out.src = out.dir + "/src";
    out.dst = out.dir + "/dst";
    std::vector<shape_dir> dirs;
    plan_shape(recipe, dirs);
    out.dirs = static_cast<long>(dirs.size());
    expected_counts(recipe, dirs, out.expect);
    out.mean_path = mean_file_path(dirs);

    const std::string marker = out.dir + "/.scan_bench_tree";
    const std::string want = marker_text(recipe);
    struct stat st;
    bool exists = stat(out.dir.c_str(), &st) == 0;
    std::string found = exists ? read_small_file(marker) : "";
    out.reused = exists && found == want;
    if (out.reused) {
        out.build_seconds = now_seconds() - t0;
        return 1;
    }
    if (exists) {
        // Only a directory whose marker starts with this text is removed. An interrupted build's
        // marker also starts so, and is cleared and rebuilt.
        if (found.compare(0, 10, "scan_bench") != 0) {
            fprintf(stderr, "scan_bench: %s exists and was not built by scan_bench\n",
                    out.dir.c_str());
            return 0;
        }
        if (!remove_tree(out.dir, jobs))
            return 0;
    }
    // The provisional marker goes in before any content, so a build that stops halfway is
    // recognised later but never matches want.
    if (!make_bench_dir(out.dir) || !write_small_file(marker, "scan_bench shape building\n") ||
        !make_bench_dir(out.src) || !make_bench_dir(out.dst))
        return 0;
    // Dst gets every directory even when all files differ, so the differences lie in the files
    // alone.
    for (const shape_dir &d : dirs) {
        if (d.rel.empty())
            continue;
        if (!make_bench_dir(out.src + "/" + d.rel) || !make_bench_dir(out.dst + "/" + d.rel))
            return 0;
    }
    build_job job;
    job.dirs = &dirs;
    job.tree = &out;
    // Splitting by 2000 lets several threads share one large directory: 4500 files become units of
    // 2000, 2000 and 500.
    for (size_t i = 0; i < dirs.size(); ++i)
        for (long b = 0; b < dirs[i].files; b += 2000)
            job.units.push_back(build_unit{i, b, std::min(dirs[i].files, b + 2000)});
    std::vector<std::thread> threads;
    // The calling thread works too, so 8 jobs start 7 threads, and 1 job or fewer starts none.
    for (int i = 1; i < jobs; ++i)
        threads.emplace_back(build_worker, std::ref(job));
    build_worker(job);
    for (std::thread &t : threads)
        t.join();
    // Read without the lock, since every worker has been joined.
    if (!job.error.empty()) {
        fprintf(stderr, "scan_bench: building %s: %s\n", out.dir.c_str(), job.error.c_str());
        return 0;
    }
    int fd = open(out.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        // Flushes the new files now, so their write-back does not overlap later timings.
        syncfs(fd);
        close(fd);
    }
    if (!write_small_file(marker, want))
        return 0;
    out.build_seconds = now_seconds() - t0;
    return 1;
}
