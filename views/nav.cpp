/*
 * Moves a list cursor for one key, pulls top along only as far as needed to keep the cursor in
 * view, and tells the caller how much to redraw.
 */
#include "shell/shell.h"
#include "views/views.h"

int list_nav(int key, int &cursor, int &top, int rows, int count)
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
        // Top changes only if the last entry is out of view, so a list shorter than the window
        // never gets a negative top.
        if (cursor - top >= rows)
            top = count - rows;
    } else if (key == KEY_DOWN || key == KEY_NPAGE) {
        if (cursor >= count - 1)
            return NAV_IGNORED;
        int steps = key == KEY_DOWN ? 1 : rows;
        if (steps <= 0)
            return NAV_IGNORED;
        // With 10 rows and 100 entries, Page Down from cursor 3, top 0 gives cursor 13, top 4.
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
        // Page Up from there gives cursor 3, top 3, so it does not exactly undo Page Down.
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
