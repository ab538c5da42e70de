// Start-up and shutdown of the application: the directories from the
// command line, the screen and its refusals, the windows, the options form
// and the settings; at the end the settings kept and everything taken down.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/allocator.h"
#include "engine/subdirs.h"
#include "options/form.h"
#include "options/settings.h"
#include "screen/guard.h"
#include "screen/keys.h"
#include "screen/literal.h"
#include "screen/message.h"
#include "screen/size.h"
#include "screen/terminal.h"
#include "screen/windows.h"
#include "shell/app.h"

namespace {

// The screen of the run, from app_start to app_finish.
SCREEN *run_screen = nullptr;

void refuse_terminal(int cols, int lines)
{
    printf("TermSize=%dx%d (need 80x24 min.)\n", cols, lines);
}

// No screen could be set up: an unknown terminal type is named first.
void refuse_no_screen()
{
    const char *term = getenv("TERM");
    if (term && *term && terminal_type_unknown(term))
        printf("Unknown terminal type '%s': no terminal description found\n", visible_text(term).c_str());
    refuse_terminal(-1, -1);
}

// Ends a screen that was refused before the run began.
void drop_screen()
{
    endwin();
    delscreen(run_screen);
    run_screen = nullptr;
}

}  // namespace

bool app_start(int argc, char **argv)
{
    tune_allocator();
    app.browse_dir = working_directory();
    if (argc > 1)
        app.src_dir = argv[1];
    if (argc > 2)
        app.dst_dir = argv[2];
    // A Src or Dst that the command line names as a directory is the one
    // the user wants now, whatever the settings file says.
    command_line_dirs given;
    given.src = argc > 1 && is_directory(argv[1]);
    given.dst = argc > 2 && is_directory(argv[2]);
    validate_dirs(app.src_dir, app.dst_dir, app.browse_dir);

    remember_terminal_modes();
    // newterm, unlike initscr, returns to the program when no screen can be
    // set up (unknown terminal type, no terminal).
    run_screen = newterm(nullptr, stdout, stdin);
    if (!run_screen) {
        refuse_no_screen();
        return false;
    }
    // curses' own handler of SIGWINCH (installed also where it was ignored)
    // turns a change of the terminal's size into KEY_RESIZE, which the
    // screen layer follows (screen/size.h).
    if (!terminal_addresses_cursor()) {
        const char *term = getenv("TERM");
        drop_screen();
        printf("Terminal '%s' cannot address the cursor\n", visible_text(term ? term : "").c_str());
        return false;
    }
    cbreak();
    noecho();
    keypad(stdscr, TRUE);
    teach_function_keys();
    if (LINES < MIN_LINES || COLS < MIN_COLS) {
        int cols = COLS, lines = LINES;
        drop_screen();
        refuse_terminal(cols, lines);
        return false;
    }
    guard_terminal();
    watch_size_signal();

    create_windows();
    set_pane_redraw(redraw_panes);
    show_title("%s - Simple Directory Compare and File Copy Utility", BRINDEL_VERSION);
    create_options_form();
    draw_options_pane();
    app.settings_path = settings_path();
    load_settings(app.settings_path, app.src_dir, app.dst_dir, app.browse_dir, given);
    set_current_option(cb_srcdir);

    app.help_return_mode = MODE_OPTIONS;
    enter_mode(MODE_OPTIONS);
    return true;
}

int app_finish()
{
    // Without input the run did not end by the user's choice: the settings
    // of this run are not kept.
    bool lost_terminal = input_ended();
    if (!lost_terminal)
        save_settings(app.settings_path, app.src_dir, app.dst_dir, app.browse_dir);
    clear_entries(app.list);
    set_pane_redraw(nullptr);
    free_options_form();
    delete_windows();
    unwatch_size_signal();
    unguard_terminal();
    endwin();
    delscreen(run_screen);
    run_screen = nullptr;
    for (const std::string &name : app.cut_short)
        fprintf(stderr, "brindel: %s: copy cut short, may be incomplete in Dst\n", name.c_str());
    return lost_terminal ? 1 : 0;
}

void app_give_back_terminal()
{
    unwatch_size_signal();
    unguard_terminal();
    if (!isendwin())
        endwin();
}
