#include "shell/copy.h"

#include <chrono>
#include <string>
#include <vector>

#include "copy/run.h"
#include "options/form.h"
#include "screen/message.h"
#include "screen/windows.h"
#include "shell/app.h"

namespace {

// "Copying %s..." at most 60 times a second, as the scan's progress.
constexpr std::chrono::nanoseconds copying_pace{1000000000 / 60};

}  // namespace

void copy_selected()
{
    const entry_store &entries = app.list.entries;
    std::vector<std::string> names;
    for (const list_entry &e : entries)
        if (e.selected == 1)
            names.push_back(e.name.str());
    const int count = static_cast<int>(names.size());
    if (count == 0) {
        ask_status("Nothing selected.");
        return;
    }

    // The question stands over the options, so that the user sees the
    // attribute and backup boxes the copy will use. Any answer but yes puts
    // the report back as it was; on yes that screen stays while the copies
    // run, and the report is not drawn again only to be emptied.
    draw_options_pane();
    int answer = status_question(
        compose("Copy %d item%sfrom Src to Dst (y/N)? ", count, count == 1 ? " " : "s "));
    if (answer != 'y' && answer != 'Y') {
        enter_mode(MODE_REPORT);
        return;
    }

    copy_request req;
    req.keep_attr = option_is_checked(cb_keep_attr);
    req.make_backups = option_is_checked(cb_backup);
    req.src_dir = app.src_dir;
    req.dst_dir = app.dst_dir;
    // Of a child's first line only what the status line can show is kept:
    // its start and its end (where cp puts the reason).
    const size_t keep = static_cast<size_t>(status_width() > 0 ? status_width() : 1) * 4;
    copy_outcome done = copy_entries(
        req, names, copies_at_once(),
        [](const std::string &name) { show_status("Copying %s...", name.c_str()); }, copying_pace,
        keep);

    // A failure stays on the status line until a key is pressed; that key
    // does nothing else. A path too long for the line is shortened in the
    // middle, and when that is not enough the words before cp's reason
    // give way too, so that the reason at the end is shown whole.
    if (done.failed != 0)
        status_question(fit_keeping_reason(compose("Copy failed for %d item%s: %s", done.failed,
                                                   done.failed == 1 ? "" : "s",
                                                   done.first_failure.c_str()),
                                           status_width()));

    back_to_options();
}
