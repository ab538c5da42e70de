// Reading the keys typed while work runs, without waiting, and throwing
// away those typed before a notice.
#include "screen/work_keys.h"

#include <curses.h>
#include <sys/epoll.h>

#include <cstdio>

#include "base/owners.h"
#include "screen/keys.h"
#include "screen/size.h"
#include "screen/windows.h"

namespace {

// Readable when the terminal's input or the size signal's pipe is: one
// descriptor for the work's poll. Not had (a terminal input that epoll
// refuses, no size signal watched): the terminal's input alone is watched,
// and a change of size waits for a key or the work's end.
fd_owner both;
bool both_tried = false;

int input_and_size_fd()
{
    if (!both_tried) {
        both_tried = true;
        fd_owner ep(epoll_create1(EPOLL_CLOEXEC));
        struct epoll_event in = {}, size = {};
        in.events = EPOLLIN;
        in.data.fd = fileno(stdin);
        size.events = EPOLLIN;
        size.data.fd = size_signal_fd();
        if (ep && size_signal_fd() >= 0 && epoll_ctl(ep.get(), EPOLL_CTL_ADD, fileno(stdin), &in) == 0 &&
            epoll_ctl(ep.get(), EPOLL_CTL_ADD, size_signal_fd(), &size) == 0)
            both.reset(ep.release());
    }
    return both ? both.get() : fileno(stdin);
}

}  // namespace

int work_keys_fd()
{
    return input_ended() ? -1 : input_and_size_fd();
}

work_keys take_work_keys()
{
    drain_size_signal();
    work_keys asked = work_keys::none;
    WINDOW *win = scr.main_win;
    nodelay(win, TRUE);
    for (;;) {
        // One code at a time: curses folds F12 and waits out a lone Escape;
        // a sequence it does not know counts as the Escape that begins it.
        int key = read_input(win);
        if (key == KEY_INPUT_ENDED) {
            if (asked == work_keys::none)
                asked = work_keys::ended;
            break;
        }
        if (key == ERR)
            break;
        if (key == KEY_ESC || key == KEY_F(12))
            asked = work_keys::stop;
        else if (key == KEY_RESIZE)
            resize_during_work(win);
        else if (key == KEY_CTRL_L)
            repaint_screen();
    }
    nodelay(win, FALSE);
    return asked;
}

void discard_typed_keys()
{
    flushinp();
}
