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
#include "screen/work_keys.h"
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

// The notice for a named Src or Dst that is not a directory.
constexpr char replaced_format[] = "%s %s is not a directory: using %s";

// The notice in `width` columns. Where it is too wide, the two paths share
// the room the words leave: a path that needs less than half keeps its length
// and the other takes the rest; each is shortened in the middle
// (shortened_path), so that the start and the last component of both show.
std::string replaced_notice(const char *which, const replaced_dir &r, int width)
{
    const int room = width - text_width(compose(replaced_format, which, "", ""));
    const int named_cols = text_width(r.named), used_cols = text_width(r.used);
    int named_room = named_cols;
    if (named_cols + used_cols > room && named_cols > room / 2)
        named_room = used_cols <= room - room / 2 ? room - used_cols : room / 2;
    int taken = 0;
    std::string named = shortened_path(r.named, named_room, &taken);
    // Whatever the first path leaves, a column a wide character could not
    // take among it, goes to the second.
    std::string used = shortened_path(r.used, room - taken);
    return compose(replaced_format, which, named.c_str(), used.c_str());
}

// A Src or Dst that was named but is not a directory is said, with the one
// used in its place; the notice waits for a key, which does nothing else. A
// key typed before the notice appeared does not answer it.
void tell_replaced(const char *which, const replaced_dir &r)
{
    if (r.named.empty())
        return;
    discard_typed_keys();
    status_notice([&](int width) { return replaced_notice(which, r, width); });
    enter_mode(app.mode);
}

}  // namespace

bool app_start(int argc, char **argv)
{
    tune_allocator();
    app.browse_dir = working_directory();
    // A Src or Dst that the command line names as a directory is the one
    // the user wants now, whatever the settings file says.
    command_line_dirs named;
    if (argc > 1)
        named.src = argv[1];
    if (argc > 2)
        named.dst = argv[2];
    app.src_dir = named.src;
    app.dst_dir = named.dst;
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
    replaced_dirs replaced =
        load_settings(app.settings_path, app.src_dir, app.dst_dir, app.browse_dir, named);
    set_current_option(cb_srcdir);

    app.help_return_mode = MODE_OPTIONS;
    enter_mode(MODE_OPTIONS);
    // Over the options, so that the paths in use stand beside the notice.
    tell_replaced("Src", replaced.src);
    tell_replaced("Dst", replaced.dst);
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
