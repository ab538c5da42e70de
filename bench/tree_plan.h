// The plan of a synthetic tree: which directories and files scan_bench's
// trees hold and what Dst holds in their place, as a function of the file
// count and the seed alone.
#ifndef BRINDEL_BENCH_TREE_PLAN_H
#define BRINDEL_BENCH_TREE_PLAN_H

#include <cstdint>
#include <string>
#include <vector>

// What Dst holds in place of a Src directory.
enum {
    DST_SAME = 0,     // the same directory: compared
    DST_REMOVED = 1,  // nothing: the Src directory is one entry
    DST_FILE = 2,     // an old regular file: compared like a file, one entry
    DST_UNDER = 3     // an ancestor is removed or replaced: never compared
};

struct dir_plan {
    std::string rel;  // relative to src; "" for the top
    int depth;
    int files;
    int dst;
    bool fifo;  // also holds a named pipe (never reported)
    std::vector<int> children;
};

// Shape: breadth-first, 0 to 7 subdirectories per directory and 20 to 50
// files in each, until the files add up to the total.
void plan_tree(long files, uint64_t seed, std::vector<dir_plan> &dirs);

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

// The files of directory `index` of a plan.
void plan_files(const dir_plan &d, uint64_t seed, int index, std::vector<file_plan> &out);

#endif
