#include <sys/stat.h>

#include <utility>

#include "options/options.h"
#include "shell/shell.h"

namespace {

struct field_place {
    int cols;
    int row;  // form row and column; the form subwindow sits at
    int col;  // row 1, column 2 of options_win
};

const field_place field_places[OPTION_FIELD_COUNT] = {
    {1, 0, 1},   // cb_srcdir
    {68, 0, 9},  // txt_srcdir
    {1, 1, 1},   // cb_dstdir
    {68, 1, 9},  // txt_dstdir
    {1, 2, 1},   // cb_subdirs
    {1, 2, 40},  // cb_inc_all
    {1, 3, 1},   // cb_keep_attr
    {1, 3, 40},  // cb_backup
};

const char *const option_labels[4] = {
    "[+] Src:",
    "[+] Dst:",
    "[ ] Check All Subdirectories           [ ] Include Hidden Files In Report",
    "[ ] Preserve File Attributes           [ ] Make Backups Of Existing Files",
};

bool is_directory(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void create_options_form()
{
    for (int i = 0; i < OPTION_FIELD_COUNT; ++i)
        app.fields[i] = new_field(1, field_places[i].cols, field_places[i].row, field_places[i].col, 0, 0);
    app.fields[OPTION_FIELD_COUNT] = nullptr;
    set_field_buffer(app.fields[txt_srcdir], 0, "  ");
    set_field_buffer(app.fields[txt_dstdir], 0, "  ");
    // The text fields only show the paths: the cursor never visits them.
    field_opts_off(app.fields[txt_srcdir], O_ACTIVE);
    field_opts_off(app.fields[txt_dstdir], O_ACTIVE);
    for (int i = 0; i < OPTION_FIELD_COUNT; ++i) {
        field_opts_off(app.fields[i], O_AUTOSKIP);
        set_field_fore(app.fields[i], A_BOLD);
    }
    app.options_form = new_form(app.fields);
    int rows = 0, cols = 0;
    scale_form(app.options_form, &rows, &cols);
    set_form_win(app.options_form, app.options_win);
    app.form_sub = derwin(app.options_win, rows, cols, 1, 2);
    set_form_sub(app.options_form, app.form_sub);
    post_form(app.options_form);
}

void free_options_form()
{
    unpost_form(app.options_form);
    // The library frees no field that is still connected to a form.
    free_form(app.options_form);
    app.options_form = nullptr;
    for (int i = 0; i < OPTION_FIELD_COUNT; ++i) {
        free_field(app.fields[i]);
        app.fields[i] = nullptr;
    }
    delwin(app.form_sub);
    app.form_sub = nullptr;
}

std::string option_buffer(int field)
{
    const char *buf = app.fields[field] ? field_buffer(app.fields[field], 0) : nullptr;
    return buf ? std::string(buf) : std::string();
}

void set_option_buffer(int field, const std::string &value)
{
    // Field contents are drawn by the form library itself, so only ever
    // hand it printable text.
    set_field_buffer(app.fields[field], 0, visible_text(value).c_str());
}

bool option_set(int field)
{
    const char *buf = field_buffer(app.fields[field], 0);
    return buf && buf[0] == '*';
}

void show_dirs()
{
    if (!app.fields[txt_srcdir])
        return;  // before the form exists only the paths are corrected
    set_option_buffer(txt_srcdir, app.src_dir);
    set_option_buffer(txt_dstdir, app.dst_dir);
}

void draw_options_pane()
{
    WINDOW *w = app.options_win;
    erase_boxed(w);
    mvwaddstr(w, 0, 1, " Options ");
    for (int row = 1; row <= 4; ++row)
        mvwaddstr(w, row, 2, option_labels[row - 1]);
    // Clearing the window erased the fields' cells; setting each buffer to
    // its own contents makes the posted form draw the field again.
    for (int i = 0; i < OPTION_FIELD_COUNT; ++i) {
        std::string contents = option_buffer(i);
        set_field_buffer(app.fields[i], 0, contents.c_str());
    }
    wrefresh(w);
}

void activate_option()
{
    FIELD *field = current_field(app.options_form);
    int index = field_index(field);
    if (index >= cb_subdirs && index <= cb_backup) {
        const char *buf = field_buffer(field, 0);
        int ch = (buf && buf[0] == ' ') ? '*' : ' ';
        form_driver(app.options_form, ch);
        // Leaving the field stores the typed character in its buffer;
        // coming back puts the cursor on the same check box.
        form_driver(app.options_form, REQ_NEXT_FIELD);
        form_driver(app.options_form, REQ_PREV_FIELD);
        set_current_field(app.options_form, field);
    }
    // The Src and Dst buttons open the directory browser, which is not part
    // of this build yet.
}

void swap_dirs()
{
    std::swap(app.src_dir, app.dst_dir);
    show_dirs();
}

void validate_dirs()
{
    if (!is_directory(app.src_dir))
        app.src_dir = app.browse_dir;
    if (!is_directory(app.dst_dir))
        app.dst_dir = app.browse_dir;
    show_dirs();
}
