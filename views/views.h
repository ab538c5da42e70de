// The list views drawn in main_win: the report and the help text.
#ifndef BRINDEL_VIEWS_H
#define BRINDEL_VIEWS_H

#include <string>

// Cursor and scroll arithmetic shared by the list views. Applies one key to
// cursor and top of a list of `count` entries shown in `rows` rows.
enum {
    NAV_IGNORED = 0,   // nothing changed, nothing to draw
    NAV_MOVED = 1,     // the cursor moved within the visible rows
    NAV_SCROLLED = 2   // the visible rows changed (or Home): full redraw
};
int list_nav(int key, int &cursor, int &top, int rows, int count);

// The report.
int build_report();
void report_key(int key);
std::string report_row(int index);
void select_all(int value);
void change_order();

// Help.
extern const char *const help_text[];
extern const int help_line_count;
void help_key(int key);

#endif
