#include "screen/windows.h"

screen_layout scr;

namespace {

pane_refresh_counts refresh_counts;

}  // namespace

pane_refresh_counts pane_refreshes()
{
    return refresh_counts;
}

void reset_pane_refreshes()
{
    refresh_counts = pane_refresh_counts();
}

void erase_boxed(WINDOW *win)
{
    werase(win);
    wborder(win, 0, 0, 0, 0, 0, 0, 0, 0);
}

int inner_limit(WINDOW *win)
{
    return getmaxx(win) - 1;
}

void refresh_pane(WINDOW *win)
{
    if (win == scr.options_win)
        ++refresh_counts.options;
    else if (win == scr.main_win)
        ++refresh_counts.main;
    wrefresh(win);
}

namespace {

WINDOW *open_boxed(int rows, int top)
{
    WINDOW *w = newwin(rows, COLS, top, 0);
    wborder(w, 0, 0, 0, 0, 0, 0, 0, 0);
    return w;
}

}  // namespace

void create_windows()
{
    scr.title_win = newwin(1, COLS, 0, 0);
    wrefresh(scr.title_win);

    scr.options_win = open_boxed(6, 1);
    keypad(scr.options_win, TRUE);
    wrefresh(scr.options_win);

    scr.main_win = open_boxed(LINES - 8, 7);
    keypad(scr.main_win, TRUE);
    wrefresh(scr.main_win);

    scr.status_win = newwin(1, COLS, LINES - 1, 0);
    wrefresh(scr.status_win);

    scr.list_rows = LINES - 10;
    scr.help_rows = LINES - 10;

    mvwaddstr(scr.options_win, 0, 1, " Options ");
}

void delete_windows()
{
    delwin(scr.title_win);
    delwin(scr.main_win);
    delwin(scr.options_win);
    delwin(scr.status_win);
    scr = screen_layout();
}
