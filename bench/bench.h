// Shared pieces of scan_bench: the synthetic trees it compares and the
// reference walker it times the engine against.
#ifndef BRINDEL_BENCH_H
#define BRINDEL_BENCH_H

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

// Counts of one comparison: entries by difference code, and what was read.
struct walk_counts {
    long codes[7];      // by difference code; [0] stays 0
    long src_names;     // names read from Src directories, "." and ".." left out
    long dirs_scanned;  // Src directories opened and read
    long dirs_failed;   // Src directories that could not be opened
    long max_levels;    // directories whose common subdirectories were too deep
};

// Whether a probe passes over a name read from a Src directory: "." and
// "..", and hidden names unless they are asked for.
inline bool probe_skips(const char *name, bool include_hidden)
{
    return name[0] == '.' &&
           (!include_hidden || name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The probes' classification of one Src item `s` against its Dst
// counterpart `d` (null when absent): counts a difference in out.codes and
// returns true for a common directory, which the caller descends into.
inline bool probe_classify(const struct stat &s, const struct stat *d, walk_counts &out)
{
    if (!d) {
        if (S_ISREG(s.st_mode))
            ++out.codes[1];
        else if (S_ISDIR(s.st_mode))
            ++out.codes[6];
        return false;
    }
    if (S_ISREG(d->st_mode)) {
        int64_t st = s.st_mtime, dt = d->st_mtime;
        if (st != dt) {
            ++out.codes[st > dt ? 2 : 3];
        } else {
            int64_t ss = s.st_size, ds = d->st_size;
            if (ss != ds)
                ++out.codes[ds < ss ? 4 : 5];
        }
        return false;
    }
    return S_ISDIR(d->st_mode) && S_ISDIR(s.st_mode);
}

void clear_counts(walk_counts &c);
long total_entries(const walk_counts &c);
bool same_codes(const walk_counts &a, const walk_counts &b);
// "1:123 2:45 ..." for messages.
std::string codes_text(const walk_counts &c);

// The least work that gives the same codes as the engine's scan_tree with
// subdirectories on: read each Src directory, one fstatat per Src name and
// one per Dst counterpart, classify, queue common directories level by
// level. Keeps nothing but counts.
void reference_walk(const std::string &src, const std::string &dst, bool include_hidden,
                    walk_counts &out);

// The same work as reference_walk on `threads` threads (at least one): pairs
// of directories are shared out first in first out, and the names of a
// directory with more than `slice` of them go out in slices of that many.
// Reads directories with getdents64 and opens every directory relative to
// Src's or Dst's descriptor.
void parallel_walk(const std::string &src, const std::string &dst, bool include_hidden,
                   int threads, size_t slice, walk_counts &out);

// One synthetic tree pair, built under <root>/files-<files>/:
//   src/        the source tree
//   dst/        a copy with a few percent of the items changed or missing
//   dst-dirs/   the directories of src only, no files: every Src file differs
//   dst-empty/  an empty directory
struct bench_tree {
    long files = 0;             // regular files in src
    std::string dir;            // <root>/files-<files>
    std::string src, dst, dst_dirs, dst_empty;
    long dirs = 0;              // directories in src, the top one included
    int depth = 0;              // deepest directory level below src
    walk_counts expect_dst;     // what a comparison of src with dst must find
    walk_counts expect_dirs;    // ... of src with dst-dirs
    bool reused = false;        // an earlier build was found and kept
    double build_seconds = 0;
};

// Builds the tree for `files` files under root, or reuses one that an earlier
// run left there with the same shape (its marker file says so). `jobs`
// threads create the files. Returns 1 when done, 0 on a failure (with a
// message on stderr).
int make_tree(const std::string &root, long files, uint64_t seed, int jobs, bench_tree &out);

// The relative paths of every directory (the top one left out) and file of
// the Src tree that make_tree builds for these arguments, without touching
// the file system.
void tree_items(long files, uint64_t seed, std::vector<std::string> &paths,
                std::vector<char> &is_dir);

// Removes a directory and everything below it, using `jobs` threads.
// Returns 1 when done, 0 when something could not be removed.
int remove_tree(const std::string &path, int jobs);

double now_seconds();

#endif
