#include "copy/copy.h"

#include <vector>

#include "options/form.h"
#include "screen/message.h"
#include "shell/app.h"

child_result copy_item(const std::string &name)
{
    show_status("Copying %s...", name.c_str());
    return run_child(cp_command(option_set(cb_keep_attr), option_set(cb_backup), app.src_dir,
                                app.dst_dir, name));
}

void copy_selected()
{
    const std::vector<list_entry> &entries = app.list.entries;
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

    int failed = 0;
    std::string first_failure;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].selected != 1)
            continue;
        std::string name = entries[i].name;
        child_result r = copy_item(name);
        if (!child_succeeded(r) && failed++ == 0)
            first_failure = failure_text("cp", r);
    }
    // A failure stays on the status line until a key is pressed; that key
    // does nothing else.
    if (failed != 0)
        status_question(compose("Copy failed for %d item%s: %s", failed, failed == 1 ? "" : "s",
                                first_failure.c_str()));

    back_to_options();
}
