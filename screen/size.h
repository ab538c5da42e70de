// Following the terminal's size: the windows laid out again whenever it
// changes, one line in place of the screen while it is too small, and
// Ctrl-L painting the whole screen again.
#ifndef BRINDEL_SCREEN_SIZE_H
#define BRINDEL_SCREEN_SIZE_H

#include <curses.h>

// The application's part of a new layout: it draws options_win and
// main_win again as they stood, from its own state (the list views'
// positions made to fit the new height), and leaves the terminal cursor
// where its key loop wants it. The title and status lines are put back by
// the screen layer afterwards, with what they showed. Without it (before
// it is set) only the two lines are drawn again.
void set_pane_redraw(void (*redraw)());

// The size signal (SIGWINCH): curses' own handler, which has curses take
// the new size and queue KEY_RESIZE at its next refresh or read, wrapped
// once curses is up so that it also makes size_signal_fd readable, for
// work that waits in poll rather than in a read of the keys (the copy) to
// wake and take the change at once. unwatch_size_signal puts curses'
// handler back, before the screen ends.
void watch_size_signal();
void unwatch_size_signal();

// The descriptor that becomes readable when the terminal's size changes;
// -1 when the signal is not watched. drain_size_signal empties it.
int size_signal_fd();
void drain_size_signal();

// Whether the screen shows only the line that says the terminal is smaller
// than MIN_COLS x MIN_LINES.
bool terminal_too_small();

// Follows the terminal's size of now (LINES and COLS, which curses updates
// before it hands out KEY_RESIZE). At least MIN_COLS x MIN_LINES: the
// windows get their new places (layout_windows), everything is drawn again
// and the terminal cursor is put back in `cursor_win`. Smaller: the screen
// shows only "Terminal too small: %dx%d (need 80x24 min.)" (columns, then
// lines), and wait_for_key passes every key over until the terminal is big
// enough again. Either way the terminal is painted from scratch, since what
// it kept of the old screen is its own.
void follow_terminal_size(WINDOW *cursor_win);

// A change of size that work took from the keyboard (take_work_keys): on a
// terminal big enough it is followed at once, the cursor put back in
// `cursor_win`; on a smaller one the work goes on drawing as it does, and
// the next wait_for_key shows the line.
void resize_during_work(WINDOW *cursor_win);

// Ctrl-L: the whole terminal cleared and painted again with what the
// program shows, whatever was written over it.
void repaint_screen();

// The next key read from `win` with `read` (read_key or read_input) that
// is for the program to act on. Passed over meanwhile: a change of size
// (followed, also one that came while no key was read), Ctrl-L (the screen
// repainted), an interrupted read (ERR), and, while the terminal is too
// small, every key (read from stdscr then, which holds the line).
// KEY_INPUT_ENDED is returned at once.
int wait_for_key(WINDOW *win, int (*read)(WINDOW *));

#endif
