// Entry point: start-up, the key loop, shutdown.
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <string>

#include "engine/subdirs.h"
#include "options/form.h"
#include "options/settings.h"
#include "screen/guard.h"
#include "screen/keys.h"
#include "screen/literal.h"
#include "screen/terminal.h"
#include "screen/windows.h"
#include "shell/app.h"

namespace {

const char MAKER_NOTICE[] = "by the Brindel developers";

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

const char USAGE[] =
    "Usage: brindel [SRC [DST]]\n"
    "Compares the directory tree SRC with DST on a full screen, lists every item\n"
    "of SRC that is missing from DST or differs from it, and copies the items you\n"
    "mark with cp. SRC or DST not given, or not a directory: the current directory.\n"
    "Src, Dst and the options are kept in ~/.brindel.cfg (read at start, written\n"
    "when you leave with F12); saved ones take precedence over SRC and DST.\n"
    "More: man brindel\n";

// "--help", "-h" or "--version" as the only argument, when no directory of
// that name exists: prints the usage or the version string and returns true,
// and the run ends there (no screen, no settings). A directory of that name
// is Src like any other.
bool answered_info_request(int argc, char **argv)
{
    if (argc != 2)
        return false;
    const std::string arg = argv[1];
    bool help = arg == "--help" || arg == "-h";
    if (!help && arg != "--version")
        return false;
    struct stat st;
    if (stat(argv[1], &st) == 0 && S_ISDIR(st.st_mode))
        return false;
    fputs(help ? USAGE : BRINDEL_VERSION "\n", stdout);
    return true;
}

int run(int argc, char **argv)
{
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
    SCREEN *screen = newterm(nullptr, stdout, stdin);
    if (!screen) {
        refuse_no_screen();
        return 1;
    }
    // The layout is fixed at start-up: a later change of the terminal's size
    // is not followed. curses installs its own handler for the size signal
    // (it takes an ignored one for the default), so it is ignored only now.
    signal(SIGWINCH, SIG_IGN);
    if (!terminal_addresses_cursor()) {
        const char *term = getenv("TERM");
        endwin();
        delscreen(screen);
        printf("Terminal '%s' cannot address the cursor\n", visible_text(term ? term : "").c_str());
        return 1;
    }
    cbreak();
    noecho();
    keypad(stdscr, TRUE);
    teach_function_keys();
    if (LINES < 24 || COLS < 80) {
        int cols = COLS, lines = LINES;
        endwin();
        delscreen(screen);
        refuse_terminal(cols, lines);
        return 1;
    }
    guard_terminal();

    create_windows();
    create_options_form();
    draw_options_pane();
    app.settings_path = settings_path();
    load_settings(app.settings_path, app.src_dir, app.dst_dir, app.browse_dir, given);
    set_current_option(cb_srcdir);

    app.help_return_mode = MODE_OPTIONS;
    enter_mode(MODE_OPTIONS);

    run_key_loop();

    // Without input the run did not end by the user's choice: the settings
    // of this run are not kept.
    bool lost_terminal = input_ended();
    if (!lost_terminal)
        save_settings(app.settings_path, app.src_dir, app.dst_dir, app.browse_dir);
    clear_entries(app.list);
    free_options_form();
    delete_windows();
    unguard_terminal();
    endwin();
    delscreen(screen);
    return lost_terminal ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv)
{
    // An ignored SIGCHLD (left by some launchers) would let the system reap
    // the copies' children before their status is known.
    signal(SIGCHLD, SIG_DFL);
    setlocale(LC_ALL, "");
    tzset();
    if (answered_info_request(argc, argv))
        return fflush(stdout) == 0 ? 0 : 1;

    printf("%s %s\n", BRINDEL_VERSION, MAKER_NOTICE);
    fflush(stdout);

    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        // The terminal comes back first, so that the reason can be read.
        unguard_terminal();
        if (!isendwin())
            endwin();
        fprintf(stderr, "brindel: %s\n", e.what());
    } catch (...) {
        unguard_terminal();
        if (!isendwin())
            endwin();
        fprintf(stderr, "brindel: unexpected error\n");
    }
    return 2;
}
