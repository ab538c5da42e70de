// Entry point: start-up, the key loop, shutdown.
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "options/options.h"
#include "shell/shell.h"

namespace {

const char MAKER_NOTICE[] = "by the Brindel developers";

std::string working_directory()
{
    char *cwd = getcwd(nullptr, 0);  // no fixed capacity: any length the system returns
    std::string dir = cwd ? cwd : "";
    free(cwd);
    return dir;
}

void refuse_terminal(int cols, int lines)
{
    printf("TermSize=%dx%d (need 80x24 min.)\n", cols, lines);
}

WINDOW *open_boxed(int rows, int top)
{
    WINDOW *w = newwin(rows, COLS, top, 0);
    wborder(w, 0, 0, 0, 0, 0, 0, 0, 0);
    return w;
}

}  // namespace

int main(int argc, char **argv)
{
    setlocale(LC_ALL, "");
    tzset();

    printf("%s %s\n", BRINDEL_VERSION, MAKER_NOTICE);
    fflush(stdout);

    app.browse_dir = working_directory();
    if (argc > 1)
        app.src_dir = argv[1];
    if (argc > 2)
        app.dst_dir = argv[2];
    validate_dirs();

    // The layout is fixed at start-up: a later change of the terminal's
    // size is not followed, so curses is not told about it either.
    signal(SIGWINCH, SIG_IGN);

    // newterm, unlike initscr, returns to the program when no screen can be
    // set up (unknown terminal type, no terminal).
    SCREEN *screen = newterm(nullptr, stdout, stdin);
    if (!screen) {
        refuse_terminal(-1, -1);
        return 1;
    }
    cbreak();
    noecho();
    keypad(stdscr, TRUE);
    if (LINES < 24 || COLS < 80) {
        int cols = COLS, lines = LINES;
        endwin();
        delscreen(screen);
        refuse_terminal(cols, lines);
        return 1;
    }

    app.title_win = newwin(1, COLS, 0, 0);
    wrefresh(app.title_win);
    show_title("%s - Simple Directory Compare and File Copy Utility", BRINDEL_VERSION);

    app.options_win = open_boxed(6, 1);
    wrefresh(app.options_win);
    keypad(app.options_win, TRUE);
    wrefresh(app.options_win);

    app.main_win = open_boxed(LINES - 8, 7);
    wrefresh(app.main_win);
    keypad(app.main_win, TRUE);

    app.status_win = newwin(1, COLS, LINES - 1, 0);
    wrefresh(app.status_win);

    app.list_rows = LINES - 10;
    app.help_rows = LINES - 10;
    app.help_max_top = 44 - LINES;

    mvwaddstr(app.options_win, 0, 1, " Options ");
    wrefresh(app.main_win);

    create_options_form();
    draw_options_pane();
    init_settings_path();
    load_settings();
    set_current_field(app.options_form, app.fields[cb_srcdir]);
    wrefresh(app.options_win);

    app.help_return_mode = MODE_OPTIONS;
    enter_mode(MODE_OPTIONS);

    run_key_loop();

    save_settings();
    clear_entries(app.list);
    free_options_form();
    delwin(app.title_win);
    delwin(app.main_win);
    delwin(app.options_win);
    delwin(app.status_win);
    endwin();
    delscreen(screen);
    return 0;
}
