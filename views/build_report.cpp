#include <ctime>

#include "options/options.h"
#include "shell/shell.h"
#include "views/views.h"

namespace {

// Progress texts reach the terminal at most this often, so that drawing
// does not slow down a scan of many small directories; the last one is
// always shown.
const long PROGRESS_INTERVAL_NS = 1000000000L / 60;

struct scan_progress {
    timespec last_drawn{};
    bool drawn_once = false;
    std::string pending;  // a "Checking" text not yet drawn
};

long elapsed_ns(const timespec &from, const timespec &to)
{
    return (to.tv_sec - from.tv_sec) * 1000000000L + (to.tv_nsec - from.tv_nsec);
}

void on_scan_notice(void *ctx, int kind, const std::string &text)
{
    scan_progress &p = *static_cast<scan_progress *>(ctx);
    switch (kind) {
    case SCAN_CHECKING: {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (p.drawn_once && elapsed_ns(p.last_drawn, now) < PROGRESS_INTERVAL_NS) {
            p.pending = text;
            return;
        }
        p.pending.clear();
        p.last_drawn = now;
        p.drawn_once = true;
        show_status("Checking %s...", text.c_str());
        break;
    }
    case SCAN_OPENDIR_FAILED:
        p.pending.clear();
        show_status("opendir failed: %s", text.c_str());
        break;
    case SCAN_MAX_LEVELS:
        p.pending.clear();
        show_status("Maximum Levels Reached!");
        break;
    }
}

}  // namespace

int build_report()
{
    if (app.src_dir.empty() || app.dst_dir.empty()) {
        ask_status("Src and/or Dst not yet set");
        return 0;
    }
    if (app.src_dir == app.dst_dir) {
        ask_status("Src and Dst are the same!");
        return 0;
    }
    clear_entries(app.list);

    scan_options opt;
    opt.src_dir = app.src_dir;
    opt.dst_dir = app.dst_dir;
    opt.subdirs = option_set(cb_subdirs);
    opt.include_hidden = option_set(cb_inc_all);
    scan_progress progress;
    scan_reporter rep{on_scan_notice, &progress};
    scan_tree(app.list, opt, rep);
    if (!progress.pending.empty())
        show_status("Checking %s...", progress.pending.c_str());

    if (entry_count(app.list) != 0) {
        // The mode must be in force before the sort: the order by difference
        // code applies to the report only.
        enter_mode(MODE_REPORT);
        sort_entries(app.list.entries, app.sort_by_code != 0);
        draw_info_pane(0);
        report_key(0);
        return entry_count(app.list);
    }
    ask_status("No differences found.");
    enter_mode(MODE_OPTIONS);
    return 0;
}
