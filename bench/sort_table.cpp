// The sort table: sort_entries on 100,000 entries with the paths of a real
// tree, in scan order and in the other order.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench/scan_run.h"
#include "bench/tables.h"

namespace {

// Times sort_entries on a made-up report and checks each result. make_sort_input builds one input
// from the seed, so runs with the same seed sort the same entries; sort_table sorts two copies of
// it to get the other starting orders, then passes four combinations of input and wanted order to
// time_sort, which has sorted_ok check the outcome. A wrong order is reported and sets mismatch,
// and the remaining rows still run.
bool sorted_ok(const std::vector<list_entry> &v, bool by_code)
{
    for (size_t i = 1; i < v.size(); ++i) {
        const list_entry &a = v[i - 1], &b = v[i];
        // Directories come before files, within a code when by_code is set: code 3 gives 6 for a
        // directory and 7 for a file, code 4 starts at 8.
        int ga = (by_code ? a.diff_code * 2 : 0) + (S_ISDIR(a.src_stat.mode) ? 0 : 1);
        int gb = (by_code ? b.diff_code * 2 : 0) + (S_ISDIR(b.src_stat.mode) ? 0 : 1);
        // Equal names in one group also fail, so the check relies on the input's paths being
        // distinct.
        if (ga > gb || (ga == gb && a.name.compare(b.name) >= 0))
            return false;
    }
    return true;
}

// A report of `count` entries with the paths of a real tree, mixed codes
// and both types, in the order a scan yields them (level by level).
void make_sort_input(long count, uint64_t seed, std::vector<list_entry> &out)
{
    std::vector<std::string> paths;
    std::vector<char> is_dir;
    // Asks for a tenth more paths than needed, 110,000 for 100,000, so the cut below leaves out a
    // random part of the tree.
    tree_items(count + count / 10, seed, paths, is_dir);
    // The generator below would stay at 0 for good if it started there; the + 1 gives seed 0 the
    // state 1.
    uint64_t s = seed * 0x2545f4914f6cdd1dULL + 1;
    auto next = [&s]() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    };
    std::vector<size_t> order(paths.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    for (size_t i = order.size(); i > 1; --i)
        std::swap(order[i - 1], order[next() % i]);
    if (order.size() > static_cast<size_t>(count))
        order.resize(static_cast<size_t>(count));
    auto depth = [&paths](size_t i) { return std::count(paths[i].begin(), paths[i].end(), '/'); };
    // A stable sort keeps the shuffled order within a level: "a/b/c", depth 2, comes after all
    // paths of depth 1, but names in a level are in no order.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return depth(a) < depth(b); });

    out.clear();
    out.reserve(order.size());
    for (size_t i : order) {
        list_entry e{};
        e.name = paths[i];
        // u is 0 to 99, so the limits below are running percentages: the five file codes get 45,
        // 15, 15, 12 and 13 percent.
        uint64_t u = next() % 100;
        if (is_dir[i]) {
            e.diff_code = u < 85 ? DIFF_DIR_NOT_IN_DST : DIFF_OLDER_IN_DST;
            e.src_stat.mode = S_IFDIR | 0755;
        } else {
            e.diff_code = u < 45   ? DIFF_FILE_NOT_IN_DST
                          : u < 60 ? DIFF_OLDER_IN_DST
                          : u < 75 ? DIFF_NEWER_IN_DST
                          : u < 87 ? DIFF_SMALLER_IN_DST
                                   : DIFF_LARGER_IN_DST;
            e.src_stat.mode = S_IFREG | 0644;
        }
        e.src_stat.size = static_cast<int64_t>(next() % 100000);
        e.src_stat.mtime = 1500000000 + static_cast<int64_t>(next() % 100000000);
        if (e.diff_code >= 2 && e.diff_code <= 5)
            e.dst_stat = e.src_stat;
        out.push_back(std::move(e));
    }
}

// Best time of `runs` sorts of a fresh copy of input.
double time_sort(const std::vector<list_entry> &input, bool by_code, int runs, bool &ok)
{
    double best = 1e30;
    ok = true;
    for (int r = 0; r < runs; ++r) {
        // A fresh copy, made outside the clock; sorting in place would give the second run sorted
        // input.
        std::vector<list_entry> v = input;
        double t0 = now_seconds();
        sort_entries(v, by_code);
        double t = now_seconds() - t0;
        best = std::min(best, t);
        if (!sorted_ok(v, by_code))
            ok = false;
    }
    return best;
}


}  // namespace

void sort_table(const bench_options &o, bool &mismatch)
{
    const long sort_count = 100000;
    std::vector<list_entry> scan_order;
    make_sort_input(sort_count, o.seed, scan_order);
    std::vector<list_entry> by_name = scan_order, by_code = scan_order;
    sort_entries(by_name, false);
    sort_entries(by_code, true);
    // input points at the vectors above, which must keep their contents until the loop over sorts
    // is done.
    struct sort_row {
        const char *what;
        const std::vector<list_entry> *input;
        bool by_code;
    };
    const sort_row sorts[] = {
        {"by name, from scan order", &scan_order, false},
        {"by code, from scan order", &scan_order, true},
        {"by code, from by-name order", &by_name, true},
        {"by name, from by-code order", &by_code, false},
    };
    long dirs_in = 0;
    for (const list_entry &e : scan_order)
        dirs_in += S_ISDIR(e.src_stat.mode) ? 1 : 0;
    printf("\nSort (sort_entries, %zu entries: %ld directories, paths of a real tree)\n",
           scan_order.size(), dirs_in);
    printf("%-30s %9s  %s\n", "order", "best ms", "goal: < 50 ms");
    for (const sort_row &s : sorts) {
        bool ok;
        double t = time_sort(*s.input, s.by_code, o.runs, ok);
        if (!ok) {
            fprintf(stderr, "scan_bench: MISMATCH sort %s gives a wrong order\n", s.what);
            mismatch = true;
        }
        printf("%-30s %9.1f  %s\n", s.what, t * 1e3, pass_fail(t < 0.050));
    }
    fflush(stdout);
    std::vector<list_entry>().swap(scan_order);
    std::vector<list_entry>().swap(by_name);
    std::vector<list_entry>().swap(by_code);
}
