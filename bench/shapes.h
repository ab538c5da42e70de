// Tree shapes that stress one part of a parallel scan each: many small
// directories, one deep chain, one huge directory, a report of a million
// entries. Each is a Src tree and a Dst beside it, planned from a few
// numbers and kept between runs on request, like the trees of bench.h.
#ifndef BRINDEL_BENCH_SHAPES_H
#define BRINDEL_BENCH_SHAPES_H

#include <string>
#include <vector>

#include "bench/bench.h"

enum class shape_kind {
    spread,  // `files` files over `dirs` directories, `fanout` subdirectories a directory
    chain,   // a chain of `levels` directories, each with side branches
    flat,    // every file in Src itself
};

struct shape_recipe {
    std::string name;  // "100k-10k", ...
    shape_kind kind = shape_kind::spread;
    long files = 0;
    long dirs = 0;          // spread: directories, the top one included
    int fanout = 10;        // spread: subdirectories of a directory
    int levels = 0;         // chain: directories in the chain, the top one included
    bool all_differ = false;  // Dst has the directories only: every Src file is an entry
    std::string dir_prefix = "dir-";  // spread: subdirectory k is named <dir_prefix><k, 2 digits>
    bool tail_only = false;  // measured by the tail table only
    const char *what = "";  // for the tables
};

// The shapes of the tables, at `scale` (1: full size) of their file counts.
std::vector<shape_recipe> shape_recipes(double scale);

struct shape_tree {
    shape_recipe recipe;
    std::string dir, src, dst;
    long dirs = 0;  // Src directories, the top one included
    double mean_path = 0;  // bytes in a file's path relative to Src, on average
    walk_counts expect;
    bool reused = false;
    double build_seconds = 0;
};

// Builds (or reuses) the shape under <root>/shape-<name>. Returns 1 when done,
// 0 on a failure (with a message on stderr).
int make_shape(const std::string &root, const shape_recipe &recipe, int jobs, shape_tree &out);

// A tree of `files` files spread over `dirs` directories for the slow file
// system's table, Dst a copy with a few differences.
shape_recipe spread_recipe(const std::string &name, long files, long dirs);

#endif
