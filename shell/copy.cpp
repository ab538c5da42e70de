// F8 in the report: asking, copying the marked entries with cp, and telling
// how it ended.
#include "shell/copy.h"

#include <chrono>
#include <new>
#include <string>
#include <vector>

#include "copy/series.h"
#include "options/form.h"
#include "screen/guard.h"
#include "screen/message.h"
#include "screen/windows.h"
#include "shell/app.h"

namespace {

// "Copying %s..." at most 60 times a second, as the scan's progress.
constexpr std::chrono::nanoseconds copying_pace{1000000000 / 60};

// What goes to standard error when a signal ended the copy: each item
// whose run was cut, and how many were never started.
std::string cut_short_words(const copy_outcome &done, const std::vector<std::string> &names)
{
    std::string words;
    for (size_t i : done.cut)
        words += compose("brindel: %s: copy cut short, may be incomplete in Dst\n", names[i].c_str());
    if (done.not_started > 0)
        words += compose("brindel: %zu marked item%s not copied\n", done.not_started,
                         done.not_started == 1 ? "" : "s");
    return words;
}

void run_copies(std::vector<std::string> &names)
{
    const int count = static_cast<int>(names.size());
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

    if (done.stop == run_stop::signal)
        end_by_signal(done.signal, cut_short_words(done, names));
    if (done.stop == run_stop::memory) {
        // The report stays, with its marks, for another try.
        ask_status("Allocation Error! Copy stopped: %d of %d items copied", done.copied, count);
        return;
    }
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

}  // namespace

void copy_selected()
{
    const entry_store &entries = app.list.entries;
    int count = 0;
    for (const list_entry &e : entries)
        if (e.selected == 1)
            ++count;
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

    // Lack of memory never ends the program here: what could not be
    // started is said, and the report stays.
    try {
        std::vector<std::string> names;
        names.reserve(static_cast<size_t>(count));
        for (const list_entry &e : entries)
            if (e.selected == 1)
                names.push_back(e.name.str());
        run_copies(names);
    } catch (const std::bad_alloc &) {
        ask_status("Allocation Error! Copy stopped: %d of %d items copied", 0, count);
    }
}
