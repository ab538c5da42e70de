// F7: the comparison of Src with Dst, with its progress on the status line.
#include <ctime>

#include "options/form.h"
#include "screen/message.h"
#include "shell/app.h"

namespace {

// Progress texts reach the terminal at most this often, so that drawing
// does not slow down a scan of many small directories; the last one is
// always shown.
const long PROGRESS_INTERVAL_NS = 1000000000L / 60;

struct scan_progress {
    timespec last_drawn{};
    bool drawn_once = false;
    std::string pending;  // a "Checking" text not yet drawn

    void checking(const std::string &dir)
    {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long elapsed = (now.tv_sec - last_drawn.tv_sec) * 1000000000L + (now.tv_nsec - last_drawn.tv_nsec);
        if (drawn_once && elapsed < PROGRESS_INTERVAL_NS) {
            pending = dir;
            return;
        }
        pending.clear();
        last_drawn = now;
        drawn_once = true;
        show_status("Checking %s...", dir.c_str());
    }

    void opendir_failed(const std::string &dir)
    {
        pending.clear();
        show_status("opendir failed: %s", dir.c_str());
    }

    void max_levels()
    {
        pending.clear();
        show_status("Maximum Levels Reached!");
    }

    void finish()
    {
        if (!pending.empty())
            show_status("Checking %s...", pending.c_str());
        pending.clear();
    }
};

void on_scan_notice(void *ctx, int kind, const std::string &text)
{
    scan_progress &p = *static_cast<scan_progress *>(ctx);
    switch (kind) {
    case SCAN_CHECKING:
        p.checking(text);
        break;
    case SCAN_OPENDIR_FAILED:
        p.opendir_failed(text);
        break;
    case SCAN_MAX_LEVELS:
        p.max_levels();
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
    progress.finish();

    if (entry_count(app.list) == 0) {
        // The notice puts the options back when it is answered.
        ask_status("No differences found.");
        return 0;
    }
    sort_entries(app.list.entries, app.sort_by_code);
    enter_mode(MODE_REPORT);
    return entry_count(app.list);
}
