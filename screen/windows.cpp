// The windows of the screen, their layout for the terminal's size, and the
// refresh count of the panes.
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

// Where a window goes on a screen of LINES x COLS: every window takes the
// whole width.
struct window_place {
    int rows;
    int top;
};

window_place title_place() { return {1, 0}; }
window_place options_place() { return {6, 1}; }
window_place main_place() { return {LINES - 8, 7}; }
window_place status_place() { return {1, LINES - 1}; }

WINDOW *open_boxed(const window_place &p)
{
    WINDOW *w = newwin(p.rows, COLS, p.top, 0);
    wborder(w, 0, 0, 0, 0, 0, 0, 0, 0);
    return w;
}

// The list rows and help lines of main_win: its height less its two border
// rows (a list's title stands on the top one).
void count_list_rows()
{
    scr.list_rows = LINES - 10;
    scr.help_rows = LINES - 10;
}

// Resized first, then moved: a window is moved only to where it fits whole,
// and at its new size it fits there.
void place(WINDOW *w, const window_place &p)
{
    wresize(w, p.rows, COLS);
    mvwin(w, p.top, 0);
}

bool is_at(WINDOW *w, const window_place &p)
{
    return getbegy(w) == p.top && getbegx(w) == 0 && getmaxy(w) == p.rows && getmaxx(w) == COLS;
}

}  // namespace

void create_windows()
{
    scr.title_win = newwin(1, COLS, title_place().top, 0);
    wrefresh(scr.title_win);

    scr.options_win = open_boxed(options_place());
    keypad(scr.options_win, TRUE);
    wrefresh(scr.options_win);

    scr.main_win = open_boxed(main_place());
    keypad(scr.main_win, TRUE);
    wrefresh(scr.main_win);

    scr.status_win = newwin(1, COLS, status_place().top, 0);
    wrefresh(scr.status_win);

    count_list_rows();

    mvwaddstr(scr.options_win, 0, 1, " Options ");
}

void layout_windows()
{
    place(scr.title_win, title_place());
    place(scr.options_win, options_place());
    place(scr.main_win, main_place());
    place(scr.status_win, status_place());
    count_list_rows();
}

bool windows_fit_terminal()
{
    return is_at(scr.title_win, title_place()) && is_at(scr.options_win, options_place()) &&
           is_at(scr.main_win, main_place()) && is_at(scr.status_win, status_place());
}

void delete_windows()
{
    delwin(scr.title_win);
    delwin(scr.main_win);
    delwin(scr.options_win);
    delwin(scr.status_win);
    scr = screen_layout();
}
