// The report view: its rows, the information pane beside them, and its keys.
#include "views/report.h"

#include <sys/stat.h>

#include "options/info_pane.h"
#include "screen/list.h"
#include "screen/windows.h"

namespace {

// The row of one entry: mark, difference code and name (in braces for a
// directory in Src).
std::string report_row(const list_entry &e)
{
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

int cursor_row(const entry_list &list)
{
    return list.cursor_index - list.top_index + 1;
}

}  // namespace

void report_draw_list(const entry_list &list)
{
    draw_list(scr.main_win, " " + std::to_string(entry_count(list)) + " New Or Different ",
              list.top_index, entry_count(list), scr.list_rows,
              [&](int i) { return report_row(list.entries[i]); }, cursor_row(list));
}

void report_draw(const entry_list &list)
{
    draw_info_pane(list.entries[list.cursor_index]);
    report_draw_list(list);
}

namespace {

// Marks every entry, or none, and draws the report.
void select_all(entry_list &list, bool selected)
{
    for (list_entry &e : list.entries)
        e.selected = selected ? 1 : 0;
    report_draw(list);
}

}  // namespace

report_action report_key(entry_list &list, int key)
{
    switch (key) {
    case ' ': {
        list_entry &e = list.entries[list.cursor_index];
        e.selected = e.selected ? 0 : 1;
        // Only the mark changes: rewriting the row in place is enough.
        redraw_list_row(scr.main_win, cursor_row(list), report_row(e));
        return REPORT_STAY;
    }
    case 'A':
    case 'a':
        select_all(list, true);
        return REPORT_STAY;
    case 'N':
    case 'n':
        select_all(list, false);
        return REPORT_STAY;
    case 'S':
    case 's':
        return REPORT_SORT;
    case KEY_F(8):
        return REPORT_COPY;
    case KEY_F(12):
        return REPORT_LEAVE;
    default:
        break;
    }
    switch (list_nav(key, list.cursor_index, list.top_index, scr.list_rows, entry_count(list))) {
    case NAV_IGNORED:
        break;
    case NAV_MOVED:
        draw_info_pane(list.entries[list.cursor_index]);
        wmove(scr.main_win, cursor_row(list), 1);
        break;
    case NAV_SCROLLED:
        report_draw(list);
        break;
    }
    return REPORT_STAY;
}
