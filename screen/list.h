// What the list views (browser, report, help) share: the cursor and scroll
// arithmetic of a list, and the drawing of a list pane in main_win.
#ifndef BRINDEL_SCREEN_LIST_H
#define BRINDEL_SCREEN_LIST_H

#include <curses.h>

#include <functional>
#include <string>

enum nav_result {
    NAV_IGNORED,  // nothing changed, nothing to draw
    NAV_MOVED,    // the cursor moved within the visible rows
    NAV_SCROLLED  // the visible rows changed (or Home): full redraw
};

// Applies one key to cursor and top of a list of `count` entries shown in
// `rows` rows. Keys other than the arrows, the page keys, Home and End are
// ignored.
nav_result list_nav(int key, int &cursor, int &top, int rows, int count);

// Makes cursor and top fit a list of `count` entries shown in `rows` rows,
// as after a change of height: the cursor stays on its entry and in view
// (top moves down as little as that needs), and the view goes no further
// than the list's end allows (top moves up while rows stand empty below
// the last entry), as list_nav keeps them. An empty list is left alone.
void list_fit(int &cursor, int &top, int rows, int count);

// Draws a whole list pane: the window erased with its border, `title` on
// the top border from column 1, list row i + 1 showing row_text(top + i)
// for every i below `rows` with top + i below `count`, every text drawn as
// literal text and clipped at the inner edge; then the cursor put on row
// `cursor_row`, column 1, and the window refreshed.
void draw_list(WINDOW *win, const std::string &title, int top, int count, int rows,
               const std::function<std::string(int)> &row_text, int cursor_row);

// Rewrites one list row in place (same width as before) and leaves the
// cursor at its start, without a refresh.
void redraw_list_row(WINDOW *win, int row, const std::string &text);

#endif
