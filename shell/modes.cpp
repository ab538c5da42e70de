#include "copy/copy.h"
#include "options/options.h"
#include "shell/shell.h"
#include "views/views.h"

const char *const status_prompts[MODE_COUNT] = {
    "H=Help  Space=SetOption  F6=SwitchSrcDst  F7=Report  F12=Exit",
    "Space=SetSource  Enter=ChangeDir  .=UseCurDir  F12=Cancel",
    "Space=SetDestination  Enter=ChangeDir  .=UseCurDir  F12=Cancel",
    "H=Help  Space=Select  A=All  N=None  S=Sort  F8=Copy  F12=Cancel",
    "Space=ExitHelp",
};

void enter_mode(int m)
{
    app.mode = m;
    show_status("%s", status_prompts[m]);
    switch (m) {
    case MODE_OPTIONS:
        draw_options_pane();
        wrefresh(app.options_win);
        // Leaving the current field and coming back puts the terminal cursor
        // on it again after the pane was redrawn.
        form_driver(app.options_form, REQ_NEXT_FIELD);
        form_driver(app.options_form, REQ_PREV_FIELD);
        break;
    case MODE_PICK_SRC:
    case MODE_PICK_DST:
        wmove(app.main_win, app.list.cursor_index - app.list.top_index + 1, 1);
        wrefresh(app.main_win);
        break;
    case MODE_REPORT:
        report_key(0);
        wrefresh(app.main_win);
        break;
    case MODE_HELP:
        help_key(0);
        wrefresh(app.main_win);
        break;
    }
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

void leave_report()
{
    if (entry_count(app.list) != 0) {
        clear_boxed(app.main_win);
        wrefresh(app.main_win);
    }
    draw_options_pane();
    enter_mode(MODE_OPTIONS);
}

void options_key(int key)
{
    switch (key) {
    case '\t':
    case KEY_DOWN:
    case KEY_RIGHT:
        form_driver(app.options_form, REQ_NEXT_FIELD);
        break;
    case KEY_BTAB:
    case KEY_UP:
    case KEY_LEFT:
        form_driver(app.options_form, REQ_PREV_FIELD);
        break;
    case ' ':
    case '\n':
        activate_option();
        break;
    case 'H':
    case 'h':
        open_help();
        break;
    case KEY_F(6):
        swap_dirs();
        break;
    case KEY_F(7):
        if (build_report() != 0)
            enter_mode(MODE_REPORT);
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
        report_key(key);
        return;
    }
    switch (key) {
    case 'A':
    case 'a':
        select_all(1);
        break;
    case 'N':
    case 'n':
        select_all(0);
        break;
    case 'S':
    case 's':
        change_order();
        break;
    case 'H':
    case 'h':
        open_help();
        break;
    case KEY_F(8):
        copy_selected();
        break;
    case KEY_F(12):
        leave_report();
        break;
    default:
        break;  // Enter included
    }
}

void help_mode_key(int key)
{
    if (is_list_nav_key(key))
        help_key(key);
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
        // The directory browser is not part of this build yet; its modes are
        // never entered.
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
        WINDOW *win = app.mode == MODE_OPTIONS ? app.options_win : app.main_win;
        dispatch_key(read_key(win));
    }
}
