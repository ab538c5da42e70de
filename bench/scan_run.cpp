// One timed engine scan or reference walk and the comparison of their
// counts, shared by every table of scan_bench.
#include "bench/scan_run.h"

#include <cstdarg>
#include <cstdio>

#include "engine/compare/pending.h"

namespace {

struct ui_line {
    std::string text;
    long checking = 0;
    long failed = 0;
    long max_levels = 0;
};

void compose(std::string &out, const char *format, ...) __attribute__((format(printf, 2, 3)));
void compose(std::string &out, const char *format, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n < 0)
        n = 0;
    if (static_cast<size_t>(n) < sizeof buf) {
        out.assign(buf, static_cast<size_t>(n));
        return;
    }
    out.resize(static_cast<size_t>(n) + 1);
    va_start(ap, format);
    vsnprintf(&out[0], out.size(), format, ap);
    va_end(ap);
    out.resize(static_cast<size_t>(n));
}

// The reporter the bench gives the scan: what the status line would show.
scan_reporter ui_reporter(ui_line &ui)
{
    scan_reporter rep;
    rep.checking = [&ui](const std::string &dir) {
        compose(ui.text, "Checking %s...", dir.c_str());
        ++ui.checking;
    };
    rep.opendir_failed = [&ui](const std::string &dir) {
        compose(ui.text, "opendir failed: %s", dir.c_str());
        ++ui.failed;
    };
    rep.max_levels = [&ui](const std::string &) {
        compose(ui.text, "Maximum Levels Reached!");
        ++ui.max_levels;
    };
    return rep;
}

scan_options options_for(const std::string &src, const std::string &dst)
{
    scan_options opt;
    opt.src_dir = src;
    opt.dst_dir = dst;
    opt.subdirs = true;
    opt.include_hidden = true;
    opt.threads = engine_threads;
    return opt;
}

// The directories read are the pairs of the pending table (all of them are
// compared with subdirectories on) but those that failed: "Checking" is
// shown at most 60 times a second, not once per directory.
void count_report(const entry_list &list, const ui_line &ui, walk_counts &c)
{
    clear_counts(c);
    for (const list_entry &e : list.entries)
        if (e.diff_code > 0 && e.diff_code < 7)
            ++c.codes[e.diff_code];
    long pairs = 0;
    if (const pending_table *pending = pending_of(list))
        for (const std::vector<pending_dir> &level : pending->levels)
            pairs += static_cast<long>(level.size());
    c.dirs_scanned = pairs - ui.failed;
    c.dirs_failed = ui.failed;
    c.max_levels = ui.max_levels;
}

// One engine scan into `list` (cleared first). Returns its time in seconds.
}  // namespace

int engine_threads = 0;

double engine_scan(const std::string &src, const std::string &dst, entry_list &list,
                   walk_counts &c)
{
    clear_entries(list);
    ui_line ui;
    scan_reporter rep = ui_reporter(ui);
    scan_options opt = options_for(src, dst);
    double t0 = now_seconds();
    scan_tree(list, opt, rep);
    double t = now_seconds() - t0;
    count_report(list, ui, c);
    return t;
}

double engine_once(const std::string &src, const std::string &dst, walk_counts &c)
{
    entry_list list;
    return engine_scan(src, dst, list, c);
}

double reference_once(const std::string &src, const std::string &dst, walk_counts &c)
{
    double t0 = now_seconds();
    reference_walk(src, dst, true, c);
    return now_seconds() - t0;
}

// Everything the engine reports must match: codes, directories read,
// directories that failed, depth notices.
bool agree(const walk_counts &engine, const walk_counts &ref)
{
    return same_codes(engine, ref) && engine.dirs_scanned == ref.dirs_scanned &&
           engine.dirs_failed == ref.dirs_failed && engine.max_levels == ref.max_levels;
}

void print_disagreement(const char *what, const walk_counts &a, const char *a_name,
                        const walk_counts &b, const char *b_name)
{
    fprintf(stderr, "scan_bench: MISMATCH %s\n  %-9s %s  dirs %ld failed %ld deep %ld\n"
                    "  %-9s %s  dirs %ld failed %ld deep %ld\n",
            what, a_name, codes_text(a).c_str(), a.dirs_scanned, a.dirs_failed, a.max_levels,
            b_name, codes_text(b).c_str(), b.dirs_scanned, b.dirs_failed, b.max_levels);
}

// The worker threads the engine uses when asked for `threads` with `procs`
// processors allowed (1: the single-threaded scan).
int threads_used(int threads, int procs)
{
    if (threads != 0)
        return threads;
    return procs < 1 ? 1 : procs > 16 ? 16 : procs;
}

// The speed goal of a scan at this many processors: at least 3 times as
// fast as the reference walker with 4 or more, at most 5% slower with one.
const char *ratio_goal(int procs, double ratio)
{
    if (procs >= 4)
        return ratio <= 0.33 ? "pass (<= 0.33)" : "FAIL (<= 0.33)";
    if (procs == 1)
        return ratio <= 1.05 ? "pass (<= 1.05)" : "FAIL (<= 1.05)";
    return "-";
}

const char *pass_fail(bool ok)
{
    return ok ? "pass" : "FAIL";
}
