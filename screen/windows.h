// The four windows that tile the screen, laid out for the terminal's size at
// start-up and again whenever it changes, and the bordered-pane helpers every
// view draws with.
#ifndef BRINDEL_SCREEN_WINDOWS_H
#define BRINDEL_SCREEN_WINDOWS_H

#include <curses.h>

struct screen_layout {
    WINDOW *title_win = nullptr;    // row 0: the title line
    WINDOW *options_win = nullptr;  // rows 1 to 6: options form or information pane
    WINDOW *main_win = nullptr;     // rows 7 to LINES - 2: browser, report or help
    WINDOW *status_win = nullptr;   // last row: prompts, progress, questions
    int list_rows = 0;     // list rows inside main_win: LINES - 10
    int help_rows = 0;     // help lines shown at once: LINES - 10
};

extern screen_layout scr;

// The smallest terminal the layout fits: below it nothing but one line is
// shown (screen/size.h).
constexpr int MIN_LINES = 24;
constexpr int MIN_COLS = 80;

// Creates the four windows for the current LINES and COLS (the title line
// empty) and shows the " Options " label; delete_windows takes them down
// again.
void create_windows();
void delete_windows();

// Gives the four windows (the same ones, with what they hold) their places
// and sizes for the current LINES and COLS, which are at least MIN_LINES
// and MIN_COLS, and the list and help rows that follow from them. Nothing
// is drawn: the caller draws every window again.
void layout_windows();

// Whether every window has the place and size that layout_windows gives it
// for the current LINES and COLS.
bool windows_fit_terminal();

// Erases a bordered window and draws its default border. Erasing (not
// clearing) lets curses send only what changed on the next refresh.
void erase_boxed(WINDOW *win);

// The column limit inside a bordered window's right border.
int inner_limit(WINDOW *win);

// Refreshes a pane (options_win or main_win) and counts it, so that the
// number of times each pane reached the terminal can be checked.
void refresh_pane(WINDOW *win);

struct pane_refresh_counts {
    int options = 0;
    int main = 0;
};

// How often each pane was refreshed since the last reset_pane_refreshes (or
// the start).
pane_refresh_counts pane_refreshes();
void reset_pane_refreshes();

#endif
