// A curses screen that writes to /dev/null, with the program's windows and
// options form, so that code which draws or fills fields can run without a
// terminal; keys can be fed to it through a file.
#ifndef BRINDEL_TESTS_HEADLESS_H
#define BRINDEL_TESTS_HEADLESS_H

#include <cstdio>

#include "options/form.h"
#include "screen/windows.h"

struct headless_screen {
    FILE *out = nullptr;
    FILE *in = nullptr;
    SCREEN *screen = nullptr;

    // Keys come from `input` when given (the screen takes it over), else
    // there are none.
    explicit headless_screen(FILE *input = nullptr)
    {
        out = fopen("/dev/null", "w");
        in = input ? input : fopen("/dev/null", "r");
        screen = newterm("xterm-256color", out, in);
        create_windows();
        create_options_form();
    }

    ~headless_screen()
    {
        free_options_form();
        delete_windows();
        endwin();
        delscreen(screen);
        fclose(out);
        fclose(in);
    }

    headless_screen(const headless_screen &) = delete;
    headless_screen &operator=(const headless_screen &) = delete;
};

#endif
