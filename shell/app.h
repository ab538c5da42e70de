// The application: the state of a run, the modes, the key loop and the
// actions that change the mode. Everything below it (views, options, the
// screen layer, the engine) draws, handles keys and says what should happen
// next; only this layer changes the mode.
#ifndef BRINDEL_SHELL_APP_H
#define BRINDEL_SHELL_APP_H

#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"

#define BRINDEL_VERSION "Brindel v0.3"

// The modes. Each has one row in the mode table (shell/modes.cpp), in this
// order: its keys, which give its prompt, and the view it draws.
enum app_mode {
    MODE_OPTIONS,
    MODE_PICK_SRC,
    MODE_PICK_DST,
    MODE_REPORT,
    MODE_HELP,
};

// The whole state of a run.
struct app_state {
    std::string browse_dir;  // working directory at start; later the browsed directory
    std::string src_dir;
    std::string dst_dir;

    app_mode mode = MODE_OPTIONS;
    app_mode help_return_mode = MODE_OPTIONS;
    bool quit_requested = false;

    entry_list list;  // the report or the browser listing, with its position
    bool sort_by_code = false;
    int help_top = 0;

    std::string settings_path;  // "" without HOME: no settings file

    // Items whose copy was ended before its end by the user's stop key: named
    // on standard error once the screen has ended.
    std::vector<std::string> cut_short;
};

extern app_state app;

// The key prompt of mode `m`, built from the labelled keys of its row in the
// mode table, so that a prompt names exactly the keys the mode has.
const std::string &mode_prompt(app_mode m);

// Every change of mode goes through here: sets the mode, shows its prompt,
// draws its view by its row of the mode table.
void enter_mode(app_mode m);

// Shows a question or notice on the status line, waits for one key, puts
// the mode in force back on the screen and says whether the key was y or Y.
bool ask_status(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Leaves a view of the main window (the report after F12 or a copy, the
// browser): the window is left empty inside its border, and the options come
// back with the cursor on the field where it was.
void back_to_options();

// After the windows were laid out for a new terminal size: options_win and
// main_win drawn again as they stood (the form or the information pane; the
// view, a progress row or nothing), the list's top and cursor and the
// help's first line made to fit the new height, and the terminal cursor left
// where the mode's key loop reads it. The screen layer calls it
// (set_pane_redraw in screen/size.h) and puts the title and status lines back.
void redraw_panes();

// Handles one key in the mode in force, by the mode's key table. A key the
// table does not name (NUL among them) does nothing.
void dispatch_key(int key);

// Runs the key loop until quit_requested is set, or until the terminal's
// input has ended (input_ended() of the key reader). A change of the
// terminal's size and Ctrl-L never reach dispatch_key: the screen layer
// follows the size and repaints (wait_for_key in screen/size.h).
void run_key_loop();

// Start-up (shell/start.cpp): Src and Dst from the command line, the
// screen, the windows with the title line, the options form and the
// settings file, then the options mode. A screen that cannot be set up, a
// terminal that cannot address the cursor or one smaller than 80x24 at the
// start is refused with a line on standard output, and false is returned:
// the run ends there with status 1.
bool app_start(int argc, char **argv);

// Shutdown after the key loop: writes the settings file unless the
// terminal's input ended, takes the windows, the form and the screen down
// and returns the exit status (1 when the input ended, else 0).
int app_finish();

// After an exception: gives the terminal back as it was before the run, so
// that the reason can be read.
void app_give_back_terminal();

// F7: compares Src with Dst and enters the report when anything differs.
// Returns the number of entries found.
int build_report();

// The notices of a finished scan that F7 shows before the report, in that
// order: the items not compared (their count and the first), the
// directories too deep, the one-thread scan's lack of memory. Paths in them
// are as the scan gives them (the caller makes them visible).
std::vector<std::string> scan_notices(const scan_result &found);

// `brindel --list [OPTION]... SRC DST` (shell/list.cpp), given the
// arguments after --list: compares as F7 does and writes the report to
// standard output, one entry a line (the difference code, a TAB, the path
// relative to Src as listed_name gives it, "/" after a directory; with -0
// the raw path and a NUL instead of the newline), and the notices to
// standard error. No screen, no settings file. Returns the exit status:
// 0 nothing differs, 1 entries listed, 2 trouble (a bad argument, items not
// compared, a write error on standard output).
int run_list(int argc, char **argv);

// A name as the listing writes it, so that one line is always one entry:
// a backslash becomes "\\", a newline "\n", a TAB "\t", every other
// control character (C0, DEL and C1) and every byte that is not part of a
// valid UTF-8 character "\xhh"; all else is left as it is.
std::string listed_name(std::string_view name);
void append_listed_name(std::string &out, std::string_view name);

#endif
