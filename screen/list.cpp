/*
 * Keeps a list's cursor and scroll position in step with its window, and paints the visible part.
 * No state is held here: the caller owns cursor and top, which list_nav and list_fit change in
 * place. Entry i stands on window row i - top + 1, as row 0 carries the title.
 */
#include "screen/list.h"

#include "screen/keys.h"
#include "screen/literal.h"
#include "screen/windows.h"

nav_result list_nav(int key, int &cursor, int &top, int rows, int count)
{
    if (count <= 0)
        return NAV_IGNORED;
    const int old_top = top;
    if (is_home_key(key)) {
        cursor = 0;
        top = 0;
        return NAV_SCROLLED;  // a Home key always redraws the whole list
    }
    if (is_end_key(key)) {
        cursor = count - 1;
        if (cursor - top >= rows)
            top = count - rows;
    } else if (key == KEY_DOWN || key == KEY_NPAGE) {
        if (cursor >= count - 1)
            return NAV_IGNORED;
        int steps = key == KEY_DOWN ? 1 : rows;
        if (steps <= 0)
            return NAV_IGNORED;
        // Going entry by entry makes top move only once the cursor leaves the view: with 5 rows, 8
        // entries, cursor 2 and top 0, a page down ends at cursor 7, top 3.
        for (int i = 0; i < steps; ++i) {
            if (cursor < count - 1)
                ++cursor;
            if (cursor - top >= rows)
                ++top;
        }
    } else if (key == KEY_UP || key == KEY_PPAGE) {
        if (cursor <= 0)
            return NAV_IGNORED;
        int steps = key == KEY_UP ? 1 : rows;
        if (steps <= 0)
            return NAV_IGNORED;
        for (int i = 0; i < steps; ++i) {
            if (cursor > 0)
                --cursor;
            if (cursor < top)
                --top;
        }
    } else {
        return NAV_IGNORED;
    }
    return top != old_top ? NAV_SCROLLED : NAV_MOVED;
}

void list_fit(int &cursor, int &top, int rows, int count)
{
    if (count <= 0 || rows <= 0)
        return;
    if (cursor >= count)
        cursor = count - 1;
    if (cursor < 0)
        cursor = 0;
    const int last_top = count > rows ? count - rows : 0;
    if (top > last_top)
        top = last_top;
    if (top > cursor)
        top = cursor;
    // After shrinking from 8 rows to 4 with cursor 9 and top 2, top becomes 6.
    if (cursor - top >= rows)
        top = cursor - rows + 1;
    if (top < 0)
        top = 0;
}

void draw_list(WINDOW *win, const std::string &title, int top, int count, int rows,
               const std::function<std::string(int)> &row_text, int cursor_row)
{
    int limit = inner_limit(win);
    erase_boxed(win);
    draw_text(win, 0, 1, title, limit);
    for (int i = 0; i < rows && top + i < count; ++i)
        draw_text(win, i + 1, 1, row_text(top + i), limit);
    // Drawing text moves the window's cursor, so it is placed last.
    wmove(win, cursor_row, 1);
    refresh_pane(win);
}

// Nothing is erased past the new text, so a narrower one would leave old characters standing.
void redraw_list_row(WINDOW *win, int row, const std::string &text)
{
    draw_text(win, row, 1, text, inner_limit(win));
    wmove(win, row, 1);
}
