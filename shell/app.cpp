/*
 * Holds the run's state and stacks four full-width curses windows by LINES and COLS, which curses
 * must have set before create_windows runs.
 */
#include "shell/shell.h"

app_state app;

// wclear also makes the next refresh repaint the whole screen, which erase_boxed avoids.
void clear_boxed(WINDOW *win)
{
    wclear(win);
    wborder(win, 0, 0, 0, 0, 0, 0, 0, 0);
}

void erase_boxed(WINDOW *win)
{
    werase(win);
    wborder(win, 0, 0, 0, 0, 0, 0, 0, 0);
}

// The right border's column, so text must end before it: 79 in a window 80 wide.
int inner_limit(WINDOW *win)
{
    return getmaxx(win) - 1;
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
    app.title_win = newwin(1, COLS, 0, 0);
    wrefresh(app.title_win);
    show_title("%s - Simple Directory Compare and File Copy Utility", BRINDEL_VERSION);

    app.options_win = open_boxed(6, 1);
    wrefresh(app.options_win);
    keypad(app.options_win, TRUE);
    wrefresh(app.options_win);

    app.main_win = open_boxed(LINES - 8, 7);
    wrefresh(app.main_win);
    keypad(app.main_win, TRUE);

    app.status_win = newwin(1, COLS, LINES - 1, 0);
    wrefresh(app.status_win);

    // The main window's height less its two border rows: at 24 lines, 16 - 2 = 14.
    app.list_rows = LINES - 10;
    app.help_rows = LINES - 10;
    app.help_max_top = 44 - LINES;

    mvwaddstr(app.options_win, 0, 1, " Options ");
    wrefresh(app.main_win);
}

void delete_windows()
{
    delwin(app.title_win);
    delwin(app.main_win);
    delwin(app.options_win);
    delwin(app.status_win);
    app.title_win = app.main_win = app.options_win = app.status_win = nullptr;
}
