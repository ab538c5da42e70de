// The application shell: the global state, the modes and the key loop, the
// key reader, the message lines and the one way every view draws outside text.
#ifndef BRINDEL_SHELL_H
#define BRINDEL_SHELL_H

#ifndef NCURSES_NOMACROS
#define NCURSES_NOMACROS
#endif
#include <curses.h>
#include <form.h>

#include <string>

#include "engine/engine.h"

#define BRINDEL_VERSION "Brindel v0.3"

// Modes, indexing status_prompts.
enum {
    MODE_OPTIONS = 0,
    MODE_PICK_SRC = 1,
    MODE_PICK_DST = 2,
    MODE_REPORT = 3,
    MODE_HELP = 4,
    MODE_COUNT = 5
};

// The option fields of the form by index; the settings file keeps them in
// this order under these names.
enum {
    cb_srcdir = 0,
    txt_srcdir = 1,
    cb_dstdir = 2,
    txt_dstdir = 3,
    cb_subdirs = 4,
    cb_inc_all = 5,
    cb_keep_attr = 6,
    cb_backup = 7,
    OPTION_FIELD_COUNT = 8
};

// The whole state of a run.
struct app_state {
    std::string browse_dir;  // working directory at start; later the browsed directory
    std::string src_dir;
    std::string dst_dir;

    WINDOW *title_win = nullptr;
    WINDOW *options_win = nullptr;
    WINDOW *main_win = nullptr;
    WINDOW *status_win = nullptr;
    int list_rows = 0;     // list rows inside main_win: LINES - 10
    int help_rows = 0;     // help lines shown at once: LINES - 10
    int help_max_top = 0;  // 44 - LINES; below 0 on a screen of more than 44 lines

    FIELD *fields[OPTION_FIELD_COUNT + 1] = {};  // null-terminated for new_form
    FORM *options_form = nullptr;
    WINDOW *form_sub = nullptr;

    int mode = MODE_OPTIONS;
    int help_return_mode = MODE_OPTIONS;
    bool quit_requested = false;

    entry_list list;  // entries, pending_dirs, top_index, cursor_index
    int sort_by_code = 0;
    int help_top = 0;

    bool has_settings = false;   // false when HOME is not set
    std::string settings_path;   // "%s/.brindel.cfg" of HOME
};

extern app_state app;

// Key prompts by mode.
extern const char *const status_prompts[MODE_COUNT];

// Every change of mode goes through here: sets the mode, shows its prompt,
// redraws its view.
void enter_mode(int m);

// Runs the key loop until quit_requested is set.
void run_key_loop();

// Handles one key in the mode in force.
void dispatch_key(int key);

// Key reader. Codes are those of wgetch, with escape sequences that curses
// did not translate folded into one code.
enum { KEY_ESC = 27 };
int read_key(WINDOW *win);
int fold_key(const int *values, int count, int *used);
bool is_home_key(int key);
bool is_end_key(int key);

// Message lines. The format is always the program's own; names and paths
// come in as arguments and are drawn as literal text.
void show_title(const char *format, ...) __attribute__((format(printf, 1, 2)));
void show_status(const char *format, ...) __attribute__((format(printf, 1, 2)));
bool ask_status(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Outside text (file names, paths, field contents) made safe to draw: every
// control character, every byte that is not valid in the locale and every
// character that cannot be printed is replaced by a visible escape, so that
// the result only ever holds printable characters.
std::string visible_text(const std::string &text);

// Columns that visible_text(text) takes on the screen.
int text_width(const std::string &text);

// Draws outside text at row y, column x of win, as literal text, never
// past column `limit` - 1 (a wide character that would cross it is left
// out). Returns the column after the last one drawn.
int draw_text(WINDOW *win, int y, int x, const std::string &text, int limit);

// The column limit inside a bordered window's right border.
int inner_limit(WINDOW *win);

// The four windows of the screen, laid out once for the terminal's size,
// with the title line; deleted at shutdown.
void create_windows();
void delete_windows();

// Clears a bordered window and draws its default border. clear_boxed also
// has the next refresh repaint the whole terminal; erase_boxed sends only
// what changed, for the panes that are redrawn on every cursor move.
void clear_boxed(WINDOW *win);
void erase_boxed(WINDOW *win);

#endif
