// Planning scan_bench's synthetic trees: directory shape, file names,
// sizes and times, and what becomes of each item in Dst.
#include "bench/tree_plan.h"

#include <cstdio>
#include <unordered_set>

#include "bench/bench.h"

namespace {

// splitmix64: small, fast, and the same sequence everywhere, so a tree is a
// function of its size and seed only.
struct rng {
    // The whole state of the generator. Adding, removing or reordering draws changes every later
    // value, and with it the trees that a seed stands for.
    uint64_t s;
    uint64_t next()
    {
        uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1; n must not be 0.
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

template <size_t N>
const char *pick(rng &r, const char *const (&words)[N])
{
    return words[r.below(N)];
}



// Four of the five forms contain i and so cannot repeat within a directory. The plain word and
// extension form, such as "notes.txt", can, and plan_files resolves that.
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

// Out of 100 files about 10 are empty, 55 hold 1 to 8191 bytes, 30 start at 8192 and stay below
// 8192 plus 2 MiB, and 5 run from 2 MiB to just under 202 MiB.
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

}  // namespace

void plan_files(const dir_plan &d, uint64_t seed, int index, std::vector<file_plan> &out)
{
    // Each directory has its own sequence, so workers can plan directories in any order and get
    // the same files. With index + 1, the top directory does not repeat the sequence plan_tree
    // draws from the bare seed.
    rng r{seed ^ (0x5851f42d4c957f2dULL * static_cast<uint64_t>(index + 1))};
    out.clear();
    std::unordered_set<std::string> used;
    for (int i = 0; i < d.files; ++i) {
        file_plan f;
        f.name = file_name(r, i);
        // A second "notes.txt" at i = 7 becomes "notes.txt~7".
        while (!used.insert(f.name).second)
            f.name += "~" + std::to_string(i);
        f.size = file_size(r);
        // Whole seconds from 1500000000 to 1699999999.
        f.sec = 1500000000 + static_cast<int64_t>(r.below(200000000));
        f.nsec = static_cast<long>(r.below(1000000000));
        f.dst_size = f.size;
        f.dst_sec = f.sec;
        f.dst_nsec = static_cast<long>(r.below(1000000000));  // fractions never count
        // One draw out of 10000 picks the fate: 1.5% removed, 1% older, 1% newer, about 1.5% with
        // another size, 0.2% a directory, the rest the same.
        uint64_t u = r.below(10000);
        // About a third of the shifts are exactly one second, the smallest difference that counts;
        // the others go up to 100000. It is drawn for every file, whatever its fate.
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
            f.fate = F_DST_SMALLER;
            f.dst_size = static_cast<int64_t>(r.below(static_cast<uint64_t>(f.size)));
        } else if (u < 500) {
            f.fate = F_DST_LARGER;
            f.dst_size = f.size + 1 + static_cast<int64_t>(r.below(4096));
        } else if (u < 520)
            f.fate = F_DST_IS_DIR;
        else
            f.fate = F_SAME;
        f.dst_extra = r.below(100) == 0;
        out.push_back(std::move(f));
    }
}

// Walks dirs as a queue while appending to it, so a parent's index is always lower than its
// children's; make_dirs depends on that order. The files planned add up to exactly the requested
// number.
void plan_tree(long files, uint64_t seed, std::vector<dir_plan> &dirs)
{
    rng r{seed};
    dirs.clear();
    dirs.push_back(dir_plan{"", 0, static_cast<int>(20 + r.below(31)), DST_SAME, false, {}});
    long total = dirs[0].files;
    // A small request fits in the top directory: with files = 10 it holds 10 and the loop below
    // never runs.
    if (total > files)
        dirs[0].files = static_cast<int>(files);
    for (size_t next = 0; total < files; ++next) {
        if (next == dirs.size())
            next = r.below(dirs.size());  // every branch ended: grow a random one
        // Kept as an index, not a reference, because push_back below can move the vector's
        // elements.
        int parent = static_cast<int>(next);
        int depth = dirs[parent].depth + 1;
        // Children at depth 12 or more are not made, so the deepest directories are at depth 11.
        int kids = depth > 11 ? 0 : static_cast<int>(r.below(8));
        // The last directory in the queue gets two children instead of none, so that growth does
        // not stop while files remain to be placed.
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
            while (!used.insert(name).second)
                name += "-" + std::to_string(k);
            dir_plan d;
            d.rel = dirs[parent].rel.empty() ? name : dirs[parent].rel + "/" + name;
            d.depth = depth;
            d.files = static_cast<int>(20 + r.below(31));
            // With 990 of 1000 files placed, a draw of 35 is cut to 10, and the loops then end.
            if (total + d.files > files)
                d.files = static_cast<int>(files - total);
            total += d.files;
            int pstate = dirs[parent].dst;
            // The state passes down: below a removed or replaced directory everything is
            // DST_UNDER. Otherwise 1% are removed, 0.2% become a file and the rest stay the same.
            if (pstate != DST_SAME)
                d.dst = DST_UNDER;
            else {
                uint64_t u = r.below(1000);
                d.dst = u < 10 ? DST_REMOVED : u < 12 ? DST_FILE : DST_SAME;
            }
            d.fifo = r.below(100) < 3;
            // Taken before the push, when the size equals the position the new directory will get.
            int index = static_cast<int>(dirs.size());
            dirs.push_back(std::move(d));
            dirs[parent].children.push_back(index);
        }
    }
}


// Lists the Src side in plan order, each directory just before its own files. Entry i of is_dir
// describes entry i of paths. The top directory and the named pipes are not listed.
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
