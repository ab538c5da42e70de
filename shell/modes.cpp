// The modes: one row each of the mode table (its keys, the view it draws, its
// prompt), entering a mode, the questions on the status line and the key loop.
#include <cassert>
#include <cstdarg>
#include <cstddef>
#include <string>
#include <vector>

#include "options/form.h"
#include "options/info_pane.h"
#include "screen/keys.h"
#include "screen/list.h"
#include "screen/message.h"
#include "screen/size.h"
#include "screen/windows.h"
#include "shell/app.h"
#include "shell/copy.h"
#include "shell/progress_row.h"
#include "views/browser.h"
#include "views/help.h"
#include "views/report.h"

app_state app;

namespace {

// The view whose list main_win shows, also once its mode has been left
// without emptying the window (help closed into the options); MODE_OPTIONS
// for none. Unless a progress row was drawn over it since (progress_row.h).
app_mode main_view = MODE_OPTIONS;

// A row of a mode's key table: the key (or set of keys) it takes, what it
// does, and its word in the mode's prompt.
struct key_binding {
    int key;                 // the key; not looked at when `in_set` is given
    bool (*in_set)(int key); // a set of keys, such as the list moves, or nullptr
    void (*run)(int key);    // called with the key pressed
    const char *label;       // shown as "<key>=<label>" in the prompt; nullptr: not shown

    bool takes(int k) const { return in_set ? in_set(k) : k == key; }
};

constexpr key_binding on(int key, void (*run)(int), const char *label = nullptr)
{
    return key_binding{key, nullptr, run, label};
}

constexpr key_binding on_set(bool (*in_set)(int), void (*run)(int))
{
    return key_binding{0, in_set, run, nullptr};
}

// The rows of one mode, in the order of its prompt.
struct key_table {
    const key_binding *first;
    const key_binding *last;
    const key_binding *begin() const { return first; }
    const key_binding *end() const { return last; }
};

template <size_t N>
constexpr key_table table_of(const key_binding (&rows)[N])
{
    return key_table{rows, rows + N};
}

// The keys that move the cursor of a list view (and scroll the help text).
bool is_list_move(int key)
{
    return key == KEY_DOWN || key == KEY_UP || key == KEY_NPAGE || key == KEY_PPAGE ||
           is_home_key(key) || is_end_key(key);
}

// The browser over the application's list and browse_dir, with the prompt of
// mode `m`.
browser_view browser_of(app_mode m)
{
    return browser_view{app.list, app.browse_dir, mode_prompt(m).c_str()};
}

// Each mode's section below holds its key functions, its key table and what
// its row of the mode table draws (draw, redraw: given the mode of the row).

// main_win emptied inside its border.
void empty_main_pane()
{
    erase_boxed(scr.main_win);
    refresh_pane(scr.main_win);
}

// The list's top and cursor made to fit the rows of now.
void fit_list()
{
    entry_list &list = app.list;
    list_fit(list.cursor_index, list.top_index, scr.list_rows, entry_count(list));
}

// --- MODE_OPTIONS ---

void draw_options(app_mode)
{
    draw_options_pane();
    restore_option_cursor();
}

// The options draw nothing in main_win.
void redraw_options(app_mode) { empty_main_pane(); }

void open_help(int)
{
    app.help_return_mode = app.mode;
    enter_mode(MODE_HELP);
}

// A listing that a failed read cut short must not look complete: the notice
// waits for a key over the part that was read.
void tell_listing_cut(const std::string &dir)
{
    ask_status("Cannot Read Whole Directory: %s", dir.c_str());
}

// The Src or Dst "[+]" button: the browser starts in the directory of the
// current choice. The listing is read before the mode is entered, so that
// entering it draws the browser once, complete.
void open_browser(app_mode m, const std::string &start)
{
    browser_view view = browser_of(m);
    bool whole = load_listing(view, start).whole;
    enter_mode(m);
    if (!whole)
        tell_listing_cut(app.browse_dir);
}

void option_activate(int)
{
    switch (activate_option()) {
    case OPTION_DONE:
        break;
    case OPTION_PICK_SRC:
        open_browser(MODE_PICK_SRC, app.src_dir);
        break;
    case OPTION_PICK_DST:
        open_browser(MODE_PICK_DST, app.dst_dir);
        break;
    }
}

void option_next(int) { next_option(); }
void option_prev(int) { prev_option(); }
void option_swap(int) { swap_dirs(app.src_dir, app.dst_dir); }
void option_report(int) { build_report(); }

void option_exit(int)
{
    show_status("%s", "");
    app.quit_requested = true;
}

constexpr key_binding options_keys[] = {
    on('H', open_help, "Help"),
    on('h', open_help),
    on(' ', option_activate, "SetOption"),
    on('\n', option_activate),
    on(KEY_F(6), option_swap, "SwitchSrcDst"),
    on(KEY_F(7), option_report, "Report"),
    on(KEY_F(12), option_exit, "Exit"),
    on('\t', option_next),
    on(KEY_DOWN, option_next),
    on(KEY_RIGHT, option_next),
    on(KEY_BTAB, option_prev),
    on(KEY_UP, option_prev),
    on(KEY_LEFT, option_prev),
};

// --- MODE_PICK_SRC, MODE_PICK_DST ---

void draw_browser(app_mode m) { browser_draw(browser_of(m)); }

void redraw_browser(app_mode m)
{
    fit_list();
    draw_browser(m);
}

void browser_mode_key(int key)
{
    browser_view view = browser_of(app.mode);
    browser_result r = browser_key(view, key);
    switch (r.action) {
    case BROWSER_STAY:
        break;
    case BROWSER_CHOSEN:
        (app.mode == MODE_PICK_SRC ? app.src_dir : app.dst_dir) = r.path;
        show_dirs(app.src_dir, app.dst_dir);
        back_to_options();
        break;
    case BROWSER_TOO_LONG:
        ask_status("Path Too Long: %s", r.path.c_str());
        break;
    case BROWSER_CANCELLED:
        back_to_options();
        break;
    case BROWSER_CUT:
        tell_listing_cut(r.path);
        break;
    }
}

// The two browser modes differ only in what Space chooses.
constexpr key_binding pick_src_keys[] = {
    on(' ', browser_mode_key, "SetSource"),
    on('\n', browser_mode_key, "ChangeDir"),
    on('.', browser_mode_key, "UseCurDir"),
    on(KEY_F(12), browser_mode_key, "Cancel"),
    on_set(is_list_move, browser_mode_key),
};

constexpr key_binding pick_dst_keys[] = {
    on(' ', browser_mode_key, "SetDestination"),
    on('\n', browser_mode_key, "ChangeDir"),
    on('.', browser_mode_key, "UseCurDir"),
    on(KEY_F(12), browser_mode_key, "Cancel"),
    on_set(is_list_move, browser_mode_key),
};

// --- MODE_REPORT ---

void draw_report(app_mode) { report_draw(app.list); }

void redraw_report(app_mode)
{
    fit_list();
    if (entry_count(app.list) > 0)
        report_draw_list(app.list);
    else
        empty_main_pane();
}

void report_mode_key(int key)
{
    switch (report_key(app.list, key)) {
    case REPORT_STAY:
        break;
    case REPORT_SORT:
        app.sort_by_code = !app.sort_by_code;
        sort_entries(app.list.entries, app.sort_by_code);
        report_draw(app.list);
        break;
    case REPORT_COPY:
        copy_selected();
        break;
    case REPORT_LEAVE:
        back_to_options();
        break;
    }
}

// Enter is not a key of the report.
constexpr key_binding report_keys[] = {
    on('H', open_help, "Help"),
    on('h', open_help),
    on(' ', report_mode_key, "Select"),
    on('A', report_mode_key, "All"),
    on('a', report_mode_key),
    on('N', report_mode_key, "None"),
    on('n', report_mode_key),
    on('S', report_mode_key, "Sort"),
    on('s', report_mode_key),
    on(KEY_F(8), report_mode_key, "Copy"),
    on(KEY_F(12), report_mode_key, "Cancel"),
    on_set(is_list_move, report_mode_key),
};

// --- MODE_HELP ---

void draw_help(app_mode) { help_draw(app.help_top); }

void redraw_help(app_mode)
{
    help_fit(app.help_top);
    help_draw(app.help_top);
}

void help_mode_key(int key)
{
    switch (help_key(app.help_top, key)) {
    case HELP_STAY:
        break;
    case HELP_CLOSE:
        enter_mode(app.help_return_mode);
        break;
    }
}

// Only Space leaves help; F12 does nothing here.
constexpr key_binding help_keys[] = {
    on(' ', help_mode_key, "ExitHelp"),
    on_set(is_list_move, help_mode_key),
};

// --- The mode table ---

// One mode: its keys, in the order of its prompt (mode_prompt), and what it
// draws. A new mode is one row here and its section above.
struct mode_row {
    app_mode mode;
    key_table keys;
    void (*draw)(app_mode);    // the whole view as the mode is entered
    void (*redraw)(app_mode);  // main_win as it stood, for a new layout, the view made to fit
};

// One row per mode, in the order of app_mode.
constexpr mode_row mode_rows[] = {
    {MODE_OPTIONS, table_of(options_keys), draw_options, redraw_options},
    {MODE_PICK_SRC, table_of(pick_src_keys), draw_browser, redraw_browser},
    {MODE_PICK_DST, table_of(pick_dst_keys), draw_browser, redraw_browser},
    {MODE_REPORT, table_of(report_keys), draw_report, redraw_report},
    {MODE_HELP, table_of(help_keys), draw_help, redraw_help},
};
constexpr size_t mode_count = sizeof mode_rows / sizeof mode_rows[0];

constexpr bool rows_in_mode_order()
{
    for (size_t i = 0; i < mode_count; ++i)
        if (static_cast<size_t>(mode_rows[i].mode) != i)
            return false;
    return true;
}
static_assert(rows_in_mode_order(), "mode_rows[m] must be the row of mode m");

// The index of mode `m` in mode_rows; every mode has its row.
size_t index_of(app_mode m)
{
    assert(static_cast<size_t>(m) < mode_count);
    return static_cast<size_t>(m);
}

const mode_row &row_of(app_mode m) { return mode_rows[index_of(m)]; }

// How a labelled key is named in a prompt: Space, Enter, a function key or
// the printable character itself.
std::string key_name(int key)
{
    if (key == ' ')
        return "Space";
    if (key == '\n')
        return "Enter";
    if (key >= KEY_F(1) && key <= KEY_F(63))
        return "F" + std::to_string(key - KEY_F(0));
    return std::string(1, static_cast<char>(key));
}

// The labelled rows of a table, in their order, two blanks apart.
std::string prompt_of(const key_table &keys)
{
    std::string prompt;
    for (const key_binding &b : keys) {
        if (!b.label)
            continue;
        if (!prompt.empty())
            prompt += "  ";
        prompt += key_name(b.key) + "=" + b.label;
    }
    return prompt;
}

}  // namespace

const std::string &mode_prompt(app_mode m)
{
    static const std::vector<std::string> prompts = [] {
        std::vector<std::string> all;
        for (const mode_row &row : mode_rows)
            all.push_back(prompt_of(row.keys));
        return all;
    }();
    return prompts[index_of(m)];
}

void enter_mode(app_mode m)
{
    app.mode = m;
    if (m != MODE_OPTIONS) {
        main_view = m;
        progress_row_covered();
    }
    show_status("%s", mode_prompt(m).c_str());
    row_of(m).draw(m);
}

bool ask_status(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::string text = vcompose(format, ap);
    va_end(ap);

    int key = status_question(text);
    enter_mode(app.mode);
    return key == 'y' || key == 'Y';
}

void back_to_options()
{
    empty_main_pane();
    main_view = MODE_OPTIONS;
    progress_row_covered();
    enter_mode(MODE_OPTIONS);
}

void redraw_panes()
{
    refit_options_form();
    // main_win as it stood: a progress row, or the view last drawn there.
    if (const std::string *row = standing_progress_row())
        show_progress_row(*row);
    else
        row_of(main_view).redraw(main_view);
    const entry_list &list = app.list;
    if (info_pane_standing() && list.cursor_index >= 0 && list.cursor_index < entry_count(list)) {
        draw_info_pane(list.entries[list.cursor_index]);
        return;
    }
    draw_options_pane();
    if (app.mode == MODE_OPTIONS)
        restore_option_cursor();
}

// The first row of the mode's table that takes the key runs; a key that no
// row takes (NUL among them) does nothing.
void dispatch_key(int key)
{
    for (const key_binding &b : row_of(app.mode).keys) {
        if (b.takes(key)) {
            b.run(key);
            return;
        }
    }
}

void run_key_loop()
{
    while (!app.quit_requested) {
        WINDOW *win = app.mode == MODE_OPTIONS ? scr.options_win : scr.main_win;
        // A change of the terminal's size and Ctrl-L are taken there.
        int key = wait_for_key(win, read_key);
        if (key == KEY_INPUT_ENDED)
            break;  // the terminal is gone: nobody is left to answer
        dispatch_key(key);
    }
}
