// The headless F7: the engine's scan and sort of a bench tree pair.
#include "bench/headless.h"

#include "engine/engine.h"

double headless_scan(const bench_tree &t, long &entries)
{
    entry_list list;
    scan_options opt;
    opt.src_dir = t.src;
    opt.dst_dir = t.dst;
    opt.subdirs = true;
    opt.include_hidden = true;
    opt.threads = 0;  // as the program asks
    scan_reporter rep;
    double start = now_seconds();
    scan_tree(list, opt, rep);
    sort_entries(list.entries, false);
    double took = now_seconds() - start;
    entries = entry_count(list);
    return took;
}
