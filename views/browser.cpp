/*
 * Walks a directory tree inside main_win, one listing at a time. load_listing fills the shared
 * list and records in browse_dir the directory it tried last, browser_draw paints both, and
 * browser_key moves through them or hands back a choice. Entering another directory loads first
 * and draws after, so the title and the rows belong together.
 */
#include "views/browser.h"

#include "engine/subdirs.h"
#include "screen/keys.h"
#include "screen/list.h"
#include "screen/message.h"
#include "screen/windows.h"

namespace {

// Rows count from 1 here: with top_index 5 and cursor_index 7 the cursor is on row 3.
int cursor_row(const entry_list &list)
{
    return list.cursor_index - list.top_index + 1;
}

}  // namespace

void browser_draw(const browser_view &view)
{
    show_status("%s", view.prompt);
    const entry_list &list = view.list;
    // The blank before each name is the column in which the report shows
    // its mark.
    draw_list(scr.main_win, " " + view.browse_dir + " ", list.top_index, entry_count(list),
              scr.list_rows, [&](int i) { return " " + list.entries[i].name; }, cursor_row(list));
}

namespace {

// The pointer leads into list.entries, so it must not be used once load_listing has refilled the
// list.
const list_entry *entry_under_cursor(const browser_view &view)
{
    const entry_list &list = view.list;
    if (list.cursor_index < 0 || list.cursor_index >= entry_count(list))
        return nullptr;  // an empty listing
    return &list.entries[list.cursor_index];
}

}  // namespace

browser_listing load_listing(browser_view &view, const std::string &path)
{
    browser_listing got;
    std::string dir = path;
    int error = 0;
    dir_handle handle = open_browsed_dir(dir, error);
    if (!handle) {
        show_status("Cannot Open Directory: %s", path.c_str());
        dir = working_directory();
        handle = open_browsed_dir(dir, error);
    }
    show_status("Checking %s...", dir.c_str());
    if (handle) {
        int read_error = 0;
        fill_subdir_list(view.list, handle.get(), read_error);
        got.whole = read_error == 0;
    } else {
        // `whole` keeps its default of true here: an empty listing is not a cut one.
        clear_entries(view.list);
    }
    // Takes `dir`, not `path`, so that after a fallback the title and later child paths start from
    // the working directory.
    view.browse_dir = dir;
    got.count = entry_count(view.list);
    return got;
}

namespace {

// Enter on a subdirectory or "..": lists `path` and draws the browser.
browser_listing browse_to(browser_view &view, const std::string &path)
{
    browser_listing got = load_listing(view, path);
    browser_draw(view);
    return got;
}

}  // namespace

browser_result browser_key(browser_view &view, int key)
{
    browser_result result;
    entry_list &list = view.list;
    if (key == KEY_F(12)) {
        result.action = BROWSER_CANCELLED;
        return result;
    }
    if (key == '.') {
        if (!view.browse_dir.empty()) {
            result.action = BROWSER_CHOSEN;
            result.path = view.browse_dir;
        }
        return result;
    }
    if (key == '\n' || key == ' ') {
        const list_entry *e = entry_under_cursor(view);
        if (!e)
            return result;
        if (key == '\n') {
            // Copied first: the listing replaces the entry.
            std::string target =
                e->name == ".." ? parent_path(view.browse_dir) : child_path(view.browse_dir, e->name.str());
            // browse_dir is reported and not `target`, as load_listing may have fallen back to the
            // working directory.
            if (!browse_to(view, target).whole) {
                result.action = BROWSER_CUT;
                result.path = view.browse_dir;
            }
        } else if (e->name != "..") {
            // The path is filled in even when it is too long, so the caller can name it.
            result.path = child_path(view.browse_dir, e->name.str());
            result.action = path_fits(result.path) ? BROWSER_CHOSEN : BROWSER_TOO_LONG;
        }
        return result;
    }
    switch (list_nav(key, list.cursor_index, list.top_index, scr.list_rows, entry_count(list))) {
    case NAV_IGNORED:
        break;
    case NAV_MOVED:
        // The rows shown are unchanged, so moving the screen cursor is enough.
        wmove(scr.main_win, cursor_row(list), 1);
        break;
    case NAV_SCROLLED:
        browser_draw(view);
        break;
    }
    return result;
}
