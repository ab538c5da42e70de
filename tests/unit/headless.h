// A curses screen that writes to /dev/null, with the program's windows and
// options form, so that code which draws or fills fields can run without a
// terminal.
#ifndef BRINDEL_TESTS_HEADLESS_H
#define BRINDEL_TESTS_HEADLESS_H

#include <cstdio>

#include "options/options.h"
#include "shell/shell.h"

struct headless_screen {
    FILE *out = nullptr;
    FILE *in = nullptr;
    SCREEN *screen = nullptr;

    headless_screen()
    {
        out = fopen("/dev/null", "w");
        in = fopen("/dev/null", "r");
        screen = newterm("xterm-256color", out, in);
        app = app_state();
        app.title_win = newwin(1, COLS, 0, 0);
        app.options_win = newwin(6, COLS, 1, 0);
        app.main_win = newwin(LINES - 8, COLS, 7, 0);
        app.status_win = newwin(1, COLS, LINES - 1, 0);
        app.list_rows = app.help_rows = LINES - 10;
        app.help_max_top = 44 - LINES;
        create_options_form();
    }

    ~headless_screen()
    {
        clear_entries(app.list);
        free_options_form();
        delwin(app.title_win);
        delwin(app.main_win);
        delwin(app.options_win);
        delwin(app.status_win);
        endwin();
        delscreen(screen);
        fclose(out);
        fclose(in);
        app = app_state();
    }
};

#endif
