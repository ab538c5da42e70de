#include "options/form.h"

#include <form.h>
#include <sys/stat.h>

#include <utility>

#include "options/info_pane.h"
#include "screen/literal.h"
#include "screen/windows.h"

namespace {

// The form, its fields (null-terminated for new_form) and its subwindow;
// the texts that the two path fields show.
struct options_form_parts {
    FIELD *fields[OPTION_FIELD_COUNT + 1] = {};
    FORM *form = nullptr;
    WINDOW *sub = nullptr;
    std::string src_shown, dst_shown;
};
options_form_parts parts;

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

bool is_path_field(option_field field)
{
    return field == txt_srcdir || field == txt_dstdir;
}

// The form library measures a field's contents in characters, not in
// columns: a path with combining characters, which take no column of their
// own, loses its end in the field (and only part of it, depending on how
// the buffer was set). So the path fields are drawn here, over what the
// library drew: bold as the field's contents, by columns, clipped at the
// field's end. The terminal cursor is put back on the current field.
void draw_path_field(option_field field)
{
    const field_place &p = field_places[field];
    WINDOW *w = scr.options_win;
    int y = p.row + 1, x = p.col + 2;
    wattr_on(w, A_BOLD, nullptr);
    mvwaddnstr(w, y, x, std::string(static_cast<size_t>(p.cols), ' ').c_str(), p.cols);
    draw_text(w, y, x, field == txt_srcdir ? parts.src_shown : parts.dst_shown, x + p.cols);
    wattr_off(w, A_BOLD, nullptr);
    pos_form_cursor(parts.form);
}

// The form's subwindow, at row 1, column 2 of options_win, just big enough
// for the fields.
void attach_form_sub()
{
    int rows = 0, cols = 0;
    scale_form(parts.form, &rows, &cols);
    parts.sub = derwin(scr.options_win, rows, cols, 1, 2);
    set_form_sub(parts.form, parts.sub);
}

}  // namespace

bool is_directory(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void create_options_form()
{
    for (int i = 0; i < OPTION_FIELD_COUNT; ++i)
        parts.fields[i] = new_field(1, field_places[i].cols, field_places[i].row, field_places[i].col, 0, 0);
    parts.fields[OPTION_FIELD_COUNT] = nullptr;
    set_field_buffer(parts.fields[txt_srcdir], 0, "  ");
    set_field_buffer(parts.fields[txt_dstdir], 0, "  ");
    // The text fields only show the paths: the cursor never visits them.
    field_opts_off(parts.fields[txt_srcdir], O_ACTIVE);
    field_opts_off(parts.fields[txt_dstdir], O_ACTIVE);
    for (int i = 0; i < OPTION_FIELD_COUNT; ++i) {
        field_opts_off(parts.fields[i], O_AUTOSKIP);
        set_field_fore(parts.fields[i], A_BOLD);
    }
    parts.form = new_form(parts.fields);
    set_form_win(parts.form, scr.options_win);
    attach_form_sub();
    post_form(parts.form);
}

void refit_options_form()
{
    if (!parts.form)
        return;
    // The current field stays the form's own through unposting.
    unpost_form(parts.form);
    set_form_sub(parts.form, nullptr);
    delwin(parts.sub);
    attach_form_sub();
    post_form(parts.form);
}

void free_options_form()
{
    unpost_form(parts.form);
    // The library frees no field that is still connected to a form.
    free_form(parts.form);
    for (int i = 0; i < OPTION_FIELD_COUNT; ++i)
        free_field(parts.fields[i]);
    delwin(parts.sub);
    parts = options_form_parts();
}

std::string option_buffer(option_field field)
{
    const char *buf = parts.fields[field] ? field_buffer(parts.fields[field], 0) : nullptr;
    return buf ? std::string(buf) : std::string();
}

void set_option_buffer(option_field field, const std::string &value)
{
    // Field contents are drawn by the form library itself, so only ever
    // hand it printable text.
    set_field_buffer(parts.fields[field], 0, visible_text(value).c_str());
    if (is_path_field(field)) {
        (field == txt_srcdir ? parts.src_shown : parts.dst_shown) = value;
        draw_path_field(field);
    }
}

bool option_is_checked(option_field field)
{
    const char *buf = field_buffer(parts.fields[field], 0);
    return buf && buf[0] == '*';
}

void show_dirs(const std::string &src, const std::string &dst)
{
    if (!parts.fields[txt_srcdir])
        return;  // before the form exists only the paths are corrected
    set_option_buffer(txt_srcdir, src);
    set_option_buffer(txt_dstdir, dst);
}

void draw_options_pane()
{
    WINDOW *w = scr.options_win;
    info_pane_covered();
    erase_boxed(w);
    mvwaddstr(w, 0, 1, " Options ");
    for (int row = 1; row <= 4; ++row)
        mvwaddstr(w, row, 2, option_labels[row - 1]);
    // Erasing the window erased the fields' cells; setting each buffer to
    // its own contents makes the posted form draw the field again.
    for (int i = 0; i < OPTION_FIELD_COUNT; ++i) {
        std::string contents = option_buffer(static_cast<option_field>(i));
        set_field_buffer(parts.fields[i], 0, contents.c_str());
    }
    draw_path_field(txt_srcdir);
    draw_path_field(txt_dstdir);
    refresh_pane(w);
}

void next_option()
{
    form_driver(parts.form, REQ_NEXT_FIELD);
}

void prev_option()
{
    form_driver(parts.form, REQ_PREV_FIELD);
}

void restore_option_cursor()
{
    form_driver(parts.form, REQ_NEXT_FIELD);
    form_driver(parts.form, REQ_PREV_FIELD);
}

void set_current_option(option_field field)
{
    set_current_field(parts.form, parts.fields[field]);
}

option_action activate_option()
{
    FIELD *field = current_field(parts.form);
    switch (static_cast<option_field>(field_index(field))) {
    case cb_srcdir:
        return OPTION_PICK_SRC;
    case cb_dstdir:
        return OPTION_PICK_DST;
    case cb_subdirs:
    case cb_inc_all:
    case cb_keep_attr:
    case cb_backup: {
        const char *buf = field_buffer(field, 0);
        int ch = (buf && buf[0] == ' ') ? '*' : ' ';
        form_driver(parts.form, ch);
        // Leaving the field stores the typed character in its buffer;
        // coming back puts the cursor on the same check box.
        restore_option_cursor();
        set_current_field(parts.form, field);
        return OPTION_DONE;
    }
    case txt_srcdir:
    case txt_dstdir:
        break;  // never current
    }
    return OPTION_DONE;
}

void swap_dirs(std::string &src, std::string &dst)
{
    std::swap(src, dst);
    show_dirs(src, dst);
}

void validate_dirs(std::string &src, std::string &dst, const std::string &start_dir)
{
    if (!is_directory(src))
        src = start_dir;
    if (!is_directory(dst))
        dst = start_dir;
    show_dirs(src, dst);
}
