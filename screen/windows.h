// The four windows that tile the screen, laid out once at start-up for the
// terminal's size, and the bordered-pane helpers every view draws with.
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

// Creates the four windows for the current LINES and COLS (the title line
// empty) and shows the " Options " label; delete_windows takes them down
// again.
void create_windows();
void delete_windows();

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
