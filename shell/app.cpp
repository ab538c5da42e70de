#include "shell/shell.h"

app_state app;

void clear_boxed(WINDOW *win)
{
    wclear(win);
    wborder(win, 0, 0, 0, 0, 0, 0, 0, 0);
}

int inner_limit(WINDOW *win)
{
    return getmaxx(win) - 1;
}
