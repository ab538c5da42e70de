// F8 in the report: asking, copying the marked entries with cp while
// showing how far it is and taking the stop key, and telling how it ended.
#include "shell/copy.h"

#include <sys/stat.h>

#include <chrono>
#include <new>
#include <string>
#include <vector>

#include "copy/series.h"
#include "engine/engine.h"
#include "options/form.h"
#include "screen/guard.h"
#include "screen/message.h"
#include "screen/windows.h"
#include "screen/work_keys.h"
#include "shell/app.h"
#include "shell/progress_row.h"

namespace {

using clock_type = std::chrono::steady_clock;

// "Copying %s..." and the progress row at most 60 times a second, as the
// scan's progress.
constexpr std::chrono::nanoseconds copying_pace{1000000000 / 60};
// The rate and the time left are shown once the copy has run this long.
constexpr std::chrono::seconds rate_after{2};

double seconds_since(clock_type::time_point t)
{
    return std::chrono::duration<double>(clock_type::now() - t).count();
}

// The marked entries, in list order, with the sizes the report gives.
struct marked_items {
    std::vector<std::string> names;
    std::vector<int64_t> bytes;  // a regular file's size; 0 for anything else
    int64_t total_bytes = 0;
};

// How far the copy is: the items copied so far and their bytes, on the
// main window's first row.
class copy_progress {
public:
    explicit copy_progress(const marked_items &items) : items_(items) {}

    void done(size_t i, bool copied)
    {
        if (!copied)
            return;
        ++done_;
        done_bytes_ += items_.bytes[i];
        draw(false);
    }

    void draw(bool now)
    {
        if (!now && clock_type::now() - drawn_ < copying_pace)
            return;
        drawn_ = clock_type::now();
        const int total = static_cast<int>(items_.names.size());
        std::string line = compose("%d of %d items copied, %s of %s", done_, total,
                                   readable_size(done_bytes_).c_str(),
                                   readable_size(items_.total_bytes).c_str());
        const double ran = seconds_since(start_);
        if (ran >= std::chrono::duration<double>(rate_after).count()) {
            // By bytes where the files have any, else by items.
            double left;
            if (items_.total_bytes > 0) {
                double rate = static_cast<double>(done_bytes_) / ran;
                line += compose(", %s/s", readable_size(static_cast<int64_t>(rate)).c_str());
                left = rate > 0 ? static_cast<double>(items_.total_bytes - done_bytes_) / rate : -1;
            } else {
                double rate = done_ / ran;
                left = rate > 0 ? (total - done_) / rate : -1;
            }
            if (left >= 0)
                line += compose(", %s left", readable_time(left).c_str());
        }
        show_progress_row(line);
    }

    double seconds() const { return seconds_since(start_); }

private:
    const marked_items &items_;
    int done_ = 0;
    int64_t done_bytes_ = 0;
    const clock_type::time_point start_ = clock_type::now();
    clock_type::time_point drawn_ = start_;
};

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

void run_copies(const marked_items &items)
{
    const std::vector<std::string> &names = items.names;
    const int count = static_cast<int>(names.size());
    copy_request req;
    req.keep_attr = option_is_checked(cb_keep_attr);
    req.make_backups = option_is_checked(cb_backup);
    req.src_dir = app.src_dir;
    req.dst_dir = app.dst_dir;
    // Of a child's first line only what the status line can show is kept:
    // its start and its end (where cp puts the reason).
    const size_t keep = static_cast<size_t>(status_width() > 0 ? status_width() : 1) * 4;

    // The first stop key starts no more copies and lets those running end;
    // a second one ends them too.
    bool stopping = false;
    // The row is first drawn once the copy has run for a moment: a copy
    // quicker than that shows only how it ended.
    copy_progress progress(items);
    copy_watch watch;
    watch.running = [&](const std::string &name) {
        if (stopping)
            show_status("Stopping: copying %s...  Esc=End it now", name.c_str());
        else
            show_status("Copying %s...  Esc=Stop", name.c_str());
    };
    watch.pace = copying_pace;
    watch.done = [&](size_t i, bool copied) { progress.done(i, copied); };
    watch.watch_fd = work_keys_fd();
    watch.on_watch = [&] {
        switch (take_work_keys()) {
        case work_keys::none:
            return run_control::go_on;
        case work_keys::ended:
            return run_control::stop_watching;
        case work_keys::stop:
            break;
        }
        if (stopping)
            return run_control::end_running;
        stopping = true;
        show_status("Stopping: waiting for the copies running...  Esc=End them now");
        return run_control::stop_starting;
    };
    copy_outcome done = copy_entries(req, names, copies_at_once(), watch, keep);
    if (done.stop != run_stop::none || done.failed != 0)
        progress.draw(true);  // how far it got stays in view during the notice

    if (done.stop == run_stop::signal)
        end_by_signal(done.signal, cut_short_words(done, names));
    // Whatever was typed while the copies ran answers nothing that follows.
    discard_typed_keys();
    if (done.stop == run_stop::memory) {
        // The report stays, with its marks, for another try.
        ask_status("Allocation Error! Copy stopped: %d of %d items copied", done.copied, count);
        return;
    }
    if (done.stop == run_stop::asked) {
        for (size_t i : done.cut)
            app.cut_short.push_back(names[i]);
        const int cut = static_cast<int>(done.cut.size());
        status_notice(compose("Copy stopped: %d of %d items copied, %d failed, %d cut short, %zu not started",
                                done.copied, count, done.failed - cut, cut, done.not_started));
        back_to_options();
        return;
    }
    // A failure stays on the status line until a key is pressed; that key
    // does nothing else. A path too long for the line is shortened in the
    // middle, and when that is not enough the words before cp's reason
    // give way too, so that the reason at the end is shown whole.
    if (done.failed != 0) {
        const std::string failed = compose("Copy failed for %d item%s: %s", done.failed,
                                           done.failed == 1 ? "" : "s", done.first_failure.c_str());
        status_notice([&](int width) { return fit_keeping_reason(failed, width); });
        back_to_options();
        return;
    }
    // Said until the main window is next drawn.
    back_to_options();
    show_progress_row(compose("%d item%s copied in %s", count, count == 1 ? "" : "s",
                              readable_time(progress.seconds()).c_str()));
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

    // The threads the scan keeps for the next one hold stacks and heaps
    // that the children's start may need under a small limit of the address
    // space; the next scan starts new ones.
    release_kept_workers();

    // Lack of memory never ends the program here: what could not be
    // started is said, and the report stays.
    try {
        marked_items items;
        items.names.reserve(static_cast<size_t>(count));
        items.bytes.reserve(static_cast<size_t>(count));
        for (const list_entry &e : entries) {
            if (e.selected != 1)
                continue;
            items.names.push_back(e.name.str());
            int64_t size = S_ISREG(e.src_stat.mode) ? e.src_stat.size : 0;
            items.bytes.push_back(size);
            items.total_bytes += size;
        }
        run_copies(items);
    } catch (const std::bad_alloc &) {
        ask_status("Allocation Error! Copy stopped: %d of %d items copied", 0, count);
    }
}
