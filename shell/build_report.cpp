// F7: the comparison of Src with Dst, with its progress on the status line
// and its counts in the main window; the notices of a finished scan, which
// the listing mode writes too.
#include <chrono>

#include "options/form.h"
#include "screen/literal.h"
#include "screen/message.h"
#include "screen/windows.h"
#include "screen/work_keys.h"
#include "shell/app.h"
#include "shell/progress_row.h"

namespace {

using clock_type = std::chrono::steady_clock;

std::string counts_text(const scan_counts &c)
{
    return compose("%lld director%s and %lld item%s compared, %lld difference%s found",
                   static_cast<long long>(c.dirs), c.dirs == 1 ? "y" : "ies",
                   static_cast<long long>(c.items), c.items == 1 ? "" : "s",
                   static_cast<long long>(c.differences), c.differences == 1 ? "" : "s");
}

// The counts of a finished scan, as the one line of the main window. The
// report, when there is one, draws over it.
void show_counts(const scan_counts &c)
{
    show_progress_row(counts_text(c));
}

}  // namespace

std::vector<std::string> scan_notices(const scan_result &found)
{
    std::vector<std::string> texts;
    if (found.not_compared > 0)
        texts.push_back(compose("Not compared: %d item%s that could not be read, first %s",
                                found.not_compared, found.not_compared == 1 ? "" : "s",
                                found.first_not_compared.c_str()));
    if (found.too_deep > 0)
        texts.push_back(
            compose("Maximum Levels Reached! Not compared: %d director%s below level 15, first %s",
                    found.too_deep, found.too_deep == 1 ? "y" : "ies", found.first_too_deep.c_str()));
    // The one-thread scan itself ran out of memory: the rest of a directory
    // was left out.
    const scan_result::alloc_failure &oom = found.alloc_failed;
    if (oom.kind == scan_result::ALLOC_ENTRY)
        texts.push_back(compose("Allocation Error! Files[%d]", oom.slot));
    else if (oom.kind == scan_result::ALLOC_PAIR)
        texts.push_back(compose("Allocation Error! Dirs[%d][%d]", oom.level, oom.slot));
    return texts;
}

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
    opt.subdirs = option_is_checked(cb_subdirs);
    opt.include_hidden = option_is_checked(cb_inc_all);
    opt.threads = 0;  // as many as the processors the program may use
    // The scan paces the progress texts itself (at most 60 a second). The
    // keys typed meanwhile are read here: Esc or F12 stops the scan, any
    // other key is thrown away.
    const clock_type::time_point start = clock_type::now();
    scan_reporter rep;
    rep.progress = [&](const scan_counts &c) {
        show_progress_row(counts_text(c) + ", " +
                          readable_time(std::chrono::duration<double>(clock_type::now() - start).count()));
    };
    rep.checking = [](const std::string &dir) { show_status("Checking %s...  Esc=Stop", dir.c_str()); };
    rep.opendir_failed = [](const std::string &dir) { show_status("opendir failed: %s", dir.c_str()); };
    rep.max_levels = [](const std::string &) { show_status("Maximum Levels Reached!"); };
    rep.stop_asked = [] { return take_work_keys() == work_keys::stop; };
    scan_result found;
    try {
        found = scan_tree(app.list, opt, rep);
    } catch (const scan_stopped &stopped) {
        // Part of a report would look whole: nothing is listed.
        clear_entries(app.list);
        show_counts(stopped.counts);
        discard_typed_keys();
        status_notice(compose("Compare stopped: %lld directories and %lld items compared",
                                static_cast<long long>(stopped.counts.dirs),
                                static_cast<long long>(stopped.counts.items)));
        back_to_options();
        return 0;
    }
    // Whatever was typed while the scan ran answers none of what follows.
    discard_typed_keys();
    // What was compared in all stays in view while every notice waits.
    const std::vector<std::string> notices = scan_notices(found);
    if (!notices.empty() || entry_count(app.list) == 0)
        show_counts(found.counts);

    // A report that misses what could not be read, or what lies too deep,
    // must not look complete: each notice waits for a key before the report
    // or "No differences found.".
    for (const std::string &text : notices)
        status_notice(text);

    if (entry_count(app.list) == 0) {
        // The totals stand until the notice is answered; then the options
        // come back over an empty main window.
        status_question("No differences found.");
        back_to_options();
        return 0;
    }
    sort_entries(app.list.entries, app.sort_by_code);
    enter_mode(MODE_REPORT);
    return entry_count(app.list);
}
