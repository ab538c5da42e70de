// The screen following the terminal's size, and Ctrl-L.
#include "screen/size.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "base/owners.h"
#include "screen/keys.h"
#include "screen/message.h"
#include "screen/windows.h"

namespace {

void (*pane_redraw)() = nullptr;
bool too_small = false;
// The size that the too-small line names.
int small_lines = 0, small_cols = 0;
// Work took a KEY_RESIZE while the terminal was too small to lay out.
bool resize_pending = false;

bool below_minimum()
{
    return LINES < MIN_LINES || COLS < MIN_COLS;
}

// On stdscr, which no window of the layout is: its refresh covers the
// whole terminal.
void show_too_small()
{
    small_lines = LINES;
    small_cols = COLS;
    const std::string line =
        compose("Terminal too small: %dx%d (need %dx%d min.)", COLS, LINES, MIN_COLS, MIN_LINES);
    werase(stdscr);
    mvwaddnstr(stdscr, 0, 0, line.c_str(), COLS);
    wrefresh(stdscr);
}

// Whether the screen is not as the terminal's size of now wants it: also
// after a KEY_RESIZE that was thrown away with the typed keys (curses
// updates the size and the windows before it queues the key).
bool out_of_step()
{
    if (resize_pending)
        return true;
    if (too_small)
        return LINES != small_lines || COLS != small_cols;
    return !windows_fit_terminal();
}

// The size signal's pipe, written by the handler, read by whoever polls it.
fd_owner signal_read, signal_write;
struct sigaction curses_winch;
bool winch_wrapped = false;

void size_signalled(int sig)
{
    const int saved = errno;
    curses_winch.sa_handler(sig);
    const char byte = 0;
    // A full pipe already says it.
    ssize_t n = write(signal_write.get(), &byte, 1);
    static_cast<void>(n);
    errno = saved;
}

}  // namespace

void watch_size_signal()
{
    // Only a handler that curses installed is wrapped.
    struct sigaction current;
    if (winch_wrapped || sigaction(SIGWINCH, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) ||
        current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN)
        return;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    signal_read.reset(fds[0]);
    signal_write.reset(fds[1]);
    curses_winch = current;
    struct sigaction sa = current;
    sa.sa_handler = size_signalled;
    winch_wrapped = sigaction(SIGWINCH, &sa, nullptr) == 0;
    if (!winch_wrapped) {
        signal_read.reset();
        signal_write.reset();
    }
}

void unwatch_size_signal()
{
    if (winch_wrapped)
        sigaction(SIGWINCH, &curses_winch, nullptr);
    winch_wrapped = false;
    signal_read.reset();
    signal_write.reset();
}

int size_signal_fd()
{
    return signal_read.get();
}

void drain_size_signal()
{
    char buf[64];
    if (signal_read)
        while (read(signal_read.get(), buf, sizeof buf) > 0) {
        }
}

void set_pane_redraw(void (*redraw)())
{
    pane_redraw = redraw;
}

bool terminal_too_small()
{
    return too_small;
}

void follow_terminal_size(WINDOW *cursor_win)
{
    resize_pending = false;
    clearok(curscr, TRUE);
    if (below_minimum()) {
        too_small = true;
        show_too_small();
        return;
    }
    too_small = false;
    // Read before the panes are drawn: a view's draw puts its prompt on the
    // status line, where a question may stand.
    const std::string title = title_shown(), status = status_shown();
    layout_windows();
    if (pane_redraw)
        pane_redraw();
    redraw_message_lines(title, status);
    wrefresh(cursor_win);
}

void resize_during_work(WINDOW *cursor_win)
{
    if (below_minimum())
        resize_pending = true;
    else
        follow_terminal_size(cursor_win);
}

void repaint_screen()
{
    // curses keeps what it last sent; a refresh of curscr clears the
    // terminal and sends all of it, the cursor put back where it was.
    wrefresh(curscr);
}

int wait_for_key(WINDOW *win, int (*read)(WINDOW *))
{
    for (;;) {
        drain_size_signal();
        if (out_of_step())
            follow_terminal_size(win);
        int key = read(too_small ? stdscr : win);
        if (key == KEY_INPUT_ENDED)
            return key;
        if (key == KEY_RESIZE)
            follow_terminal_size(win);
        else if (key == KEY_CTRL_L)
            repaint_screen();
        else if (key != ERR && !too_small)
            return key;
    }
}
