#include <sys/stat.h>

#include "options/options.h"
#include "shell/shell.h"
#include "views/views.h"

std::string report_row(int index)
{
    const list_entry &e = app.list.entries[index];
    std::string row;
    row += e.selected ? '>' : ' ';
    row += ' ';
    row += std::to_string(e.diff_code);
    row += ' ';
    if (S_ISDIR(e.src_stat.mode)) {
        row += '{';
        row += e.name;
        row += '}';
    } else {
        row += e.name;
    }
    return row;
}

namespace {

int cursor_row()
{
    return app.list.cursor_index - app.list.top_index + 1;
}

void draw_report()
{
    WINDOW *w = app.main_win;
    int limit = inner_limit(w);
    clear_boxed(w);
    draw_text(w, 0, 1, " " + std::to_string(entry_count(app.list)) + " New Or Different ", limit);
    for (int i = 0; i < app.list_rows && app.list.top_index + i < entry_count(app.list); ++i)
        draw_text(w, i + 1, 1, report_row(app.list.top_index + i), limit);
    wmove(w, cursor_row(), 1);
    wrefresh(w);
}

}  // namespace

void report_key(int key)
{
    entry_list &list = app.list;
    if (key == 0) {
        draw_info_pane(list.cursor_index);
        draw_report();
        return;
    }
    if (key == ' ') {
        list_entry &e = list.entries[list.cursor_index];
        e.selected = e.selected ? 0 : 1;
        // Only the mark changes: rewriting the row in place is enough.
        draw_text(app.main_win, cursor_row(), 1, report_row(list.cursor_index), inner_limit(app.main_win));
        wmove(app.main_win, cursor_row(), 1);
        return;
    }
    int moved = list_nav(key, list.cursor_index, list.top_index, app.list_rows, entry_count(list));
    if (moved == NAV_IGNORED)
        return;
    draw_info_pane(list.cursor_index);
    if (moved == NAV_SCROLLED)
        draw_report();
    else
        wmove(app.main_win, cursor_row(), 1);
}

void select_all(int value)
{
    for (list_entry &e : app.list.entries)
        e.selected = static_cast<uint8_t>(value);
    report_key(0);
}

void change_order()
{
    app.sort_by_code = app.sort_by_code ? 0 : 1;
    sort_entries(app.list.entries, app.mode == MODE_REPORT && app.sort_by_code != 0);
    report_key(0);
}
