#include <cstdarg>

#include "copy/copy.h"
#include "options/form.h"
#include "screen/keys.h"
#include "screen/message.h"
#include "screen/windows.h"
#include "shell/app.h"
#include "views/browser.h"
#include "views/help.h"
#include "views/report.h"

app_state app;

const char *const status_prompts[MODE_COUNT] = {
    "H=Help  Space=SetOption  F6=SwitchSrcDst  F7=Report  F12=Exit",
    "Space=SetSource  Enter=ChangeDir  .=UseCurDir  F12=Cancel",
    "Space=SetDestination  Enter=ChangeDir  .=UseCurDir  F12=Cancel",
    "H=Help  Space=Select  A=All  N=None  S=Sort  F8=Copy  F12=Cancel",
    "Space=ExitHelp",
};

namespace {

// The browser over the application's list and browse_dir, with the prompt
// of the mode in force.
browser_view browser_of_mode()
{
    return browser_view{app.list, app.browse_dir, status_prompts[app.mode]};
}

}  // namespace

void enter_mode(app_mode m)
{
    app.mode = m;
    show_status("%s", status_prompts[m]);
    switch (m) {
    case MODE_OPTIONS:
        draw_options_pane();
        restore_option_cursor();
        break;
    case MODE_PICK_SRC:
    case MODE_PICK_DST: {
        browser_view view = browser_of_mode();
        browser_key(view, 0);
        break;
    }
    case MODE_REPORT:
        report_key(app.list, 0);
        break;
    case MODE_HELP:
        help_key(app.help_top, 0);
        break;
    }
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
    erase_boxed(scr.main_win);
    refresh_pane(scr.main_win);
    enter_mode(MODE_OPTIONS);
}

namespace {

bool is_list_nav_key(int key)
{
    return key == KEY_DOWN || key == KEY_UP || key == KEY_NPAGE || key == KEY_PPAGE ||
           is_home_key(key) || is_end_key(key);
}

void open_help()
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
    browser_view view{app.list, app.browse_dir, status_prompts[m]};
    bool whole = read_listing(view, start).whole;
    enter_mode(m);
    if (!whole)
        tell_listing_cut(app.browse_dir);
}

void browser_mode_key(int key)
{
    if (!is_list_nav_key(key) && key != KEY_F(12) && key != '\n' && key != ' ' && key != '.')
        return;
    browser_view view = browser_of_mode();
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

void options_key(int key)
{
    switch (key) {
    case '\t':
    case KEY_DOWN:
    case KEY_RIGHT:
        next_option();
        break;
    case KEY_BTAB:
    case KEY_UP:
    case KEY_LEFT:
        prev_option();
        break;
    case ' ':
    case '\n':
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
        break;
    case 'H':
    case 'h':
        open_help();
        break;
    case KEY_F(6):
        swap_dirs(app.src_dir, app.dst_dir);
        break;
    case KEY_F(7):
        build_report();
        break;
    case KEY_F(12):
        show_status("%s", "");
        app.quit_requested = true;
        break;
    default:
        break;
    }
}

void report_mode_key(int key)
{
    if (is_list_nav_key(key) || key == ' ') {
        report_key(app.list, key);
        return;
    }
    switch (key) {
    case 'A':
    case 'a':
        select_all(app.list, true);
        report_key(app.list, 0);
        break;
    case 'N':
    case 'n':
        select_all(app.list, false);
        report_key(app.list, 0);
        break;
    case 'S':
    case 's':
        app.sort_by_code = !app.sort_by_code;
        sort_entries(app.list.entries, app.sort_by_code);
        report_key(app.list, 0);
        break;
    case 'H':
    case 'h':
        open_help();
        break;
    case KEY_F(8):
        copy_selected();
        break;
    case KEY_F(12):
        back_to_options();
        break;
    default:
        break;  // Enter included
    }
}

void help_mode_key(int key)
{
    if (is_list_nav_key(key))
        help_key(app.help_top, key);
    else if (key == ' ')
        enter_mode(app.help_return_mode);
}

}  // namespace

void dispatch_key(int key)
{
    switch (app.mode) {
    case MODE_OPTIONS:
        options_key(key);
        break;
    case MODE_PICK_SRC:
    case MODE_PICK_DST:
        browser_mode_key(key);
        break;
    case MODE_REPORT:
        report_mode_key(key);
        break;
    case MODE_HELP:
        help_mode_key(key);
        break;
    }
}

void run_key_loop()
{
    while (!app.quit_requested) {
        WINDOW *win = app.mode == MODE_OPTIONS ? scr.options_win : scr.main_win;
        int key = read_key(win);
        if (key == KEY_INPUT_ENDED)
            break;  // the terminal is gone: nobody is left to answer
        dispatch_key(key);
    }
}
