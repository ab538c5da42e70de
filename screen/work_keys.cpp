// Reading the keys typed while work runs, without waiting, and throwing
// away those typed before a notice.
#include "screen/work_keys.h"

#include <curses.h>

#include <cstdio>

#include "screen/keys.h"
#include "screen/windows.h"

int work_keys_fd()
{
    return input_ended() ? -1 : key_input_fd();
}

work_keys take_work_keys()
{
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
    }
    nodelay(win, FALSE);
    return asked;
}

void discard_typed_keys()
{
    flushinp();
}
