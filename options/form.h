// The options form in options_win: Src and Dst with their "[+]" buttons and
// the four check boxes. The form is the store of the check boxes; Src and Dst
// live with the application and the two text fields only show them.
#ifndef BRINDEL_OPTIONS_FORM_H
#define BRINDEL_OPTIONS_FORM_H

#include <string>

// The fields of the form by index; the settings file keeps them in this
// order under these names.
enum option_field {
    cb_srcdir = 0,
    txt_srcdir = 1,
    cb_dstdir = 2,
    txt_dstdir = 3,
    cb_subdirs = 4,
    cb_inc_all = 5,
    cb_keep_attr = 6,
    cb_backup = 7,
};
constexpr int OPTION_FIELD_COUNT = 8;

// What Space or Enter on the current field asks for.
enum option_action {
    OPTION_DONE,      // a check box was toggled, or nothing to do
    OPTION_PICK_SRC,  // the Src "[+]" button: choose Src in the browser
    OPTION_PICK_DST,  // the Dst "[+]" button: choose Dst in the browser
};

// Builds the form over options_win and posts it; free_options_form takes
// it down (fields, form and its subwindow).
void create_options_form();
void free_options_form();

// After options_win got a new size: the form taken off the window and put
// back on it with a subwindow made anew (what curses did to the old one
// while the terminal was small is undone), the fields, their contents and
// the current field kept. Drawn by the next draw_options_pane.
void refit_options_form();

// Redraws options_win as the options panel: border, labels, every field.
void draw_options_pane();

// Space and Enter on the current field.
option_action activate_option();

// The cursor's moves through the fields that it visits.
void next_option();
void prev_option();
// Leaves the current field and comes back, which puts the terminal cursor
// on it again after the pane was redrawn.
void restore_option_cursor();
void set_current_option(option_field field);

bool option_is_checked(option_field field);  // a check box: its first character is "*"
std::string option_buffer(option_field field);
void set_option_buffer(option_field field, const std::string &value);

// Puts Src and Dst into their text fields (nothing before the form exists).
void show_dirs(const std::string &src, const std::string &dst);

// True when `path` names an existing directory (symbolic links followed).
bool is_directory(const std::string &path);

// Replaces a Src or Dst that is not an existing directory (an empty one
// included) by the start directory, then shows both.
void validate_dirs(std::string &src, std::string &dst, const std::string &start_dir);

// Exchanges Src and Dst and shows them; nothing is validated.
void swap_dirs(std::string &src, std::string &dst);

#endif
