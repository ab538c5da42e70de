#include "options/options.h"
#include "shell/shell.h"
#include "views/views.h"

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
    opt.threads = 0;
    // The scan paces the progress texts itself (at most 60 a second).
    scan_reporter rep;
    rep.checking = [](const std::string &dir) { show_status("Checking %s...", dir.c_str()); };
    rep.opendir_failed = [](const std::string &dir) {
        show_status("opendir failed: %s", dir.c_str());
    };
    rep.max_levels = [](const std::string &) { show_status("Maximum Levels Reached!"); };
    scan_tree(app.list, opt, rep);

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
