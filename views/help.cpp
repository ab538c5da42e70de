// The help view: its text, drawing it from a first line, and its keys.
#include "views/help.h"

#include "screen/keys.h"
#include "screen/list.h"
#include "screen/windows.h"

// One string per row, "" being a blank one. The comma after each string matters: without it two
// neighbours would be joined into one row and help_line_count would drop by one.
const char *const help_text[] = {
    "Brindel is a simple utility that compares two directories, displays the ",
    "differences, and allows you to select items to copy.  This is the ncurses ",
    "version of Corvane. This program basically uses two windows: the Options ",
    "window and this multi-purpose window that serves as either a Help, Directory, ",
    "or Report window.",
    "",
    "The Options Window",
    "------------------",
    "Start by selecting the source and destination directories, and any other ",
    "options you wish to set.  Selections are made using the Space key.",
    "",
    "After setting the desired options, press the F7 key to show a report of the ",
    "differences found.  Note that the report may take some time, depending on ",
    "how many files and/or directories need to be checked.",
    "",
    "The Report Window",
    "-----------------",
    "This window shows a list of differences between the source and destination ",
    "directories and allows you to select items to copy.  Selections are made ",
    "using the Space key.  The list may be sorted in one of two ways: by Filename ",
    "or by Difference Code.  The 'S' key toggles between the two.",
    "",
    "The meanings of the Difference Codes are as follows:",
    "  1  File Not In Dst (file in Src does not exist in Dst)",
    "  2  Older In Dst (Src file is newer than Dst file)",
    "  3  Newer In Dst (Dst file is newer than Src file)",
    "  4  Smaller In Dst (Dst file is smaller than Src file)",
    "  5  Larger In Dst (Src file is smaller than Dst file)",
    "  6  Dir Not In Dst (directory in Src does not exist in Dst)",
    "",
    "After selecting the desired items in the Report window, you can use the F8 ",
    "key to copy the selected files and/or directories from Src to Dst.  Or, you ",
    "can use the F12 key to return to the Options window.  Note that returning ",
    "to the Options window invalidates the contents of the Report window.",
};

// Follows the array when lines are added or removed. It is an int so that the subtraction in
// help_max_top can go below zero instead of wrapping.
const int help_line_count = static_cast<int>(sizeof help_text / sizeof help_text[0]);

// The callback indexes help_text unchecked, so `top` must lie between 0 and help_max_top();
// help_fit brings it back into that range. The cursor row is fixed at 1, as no line is selected
// here.
void help_draw(int top)
{
    // On a screen taller than the text the spare rows stay empty.
    draw_list(scr.main_win, " Help ", top, help_line_count, scr.help_rows,
              [](int i) { return std::string(help_text[i]); }, 1);
}

namespace {

// The last possible first line: the text ends on the last row. On a screen
// that holds the whole text, line 0.
int help_max_top()
{
    // With 34 lines, 20 rows give 14, while 40 rows give -6, which becomes 0.
    const int max = help_line_count - scr.help_rows;
    return max > 0 ? max : 0;
}

}  // namespace

// Works on a copy of help_top; a key that would not move the text returns early, without a redraw.
help_action help_key(int &help_top, int key)
{
    if (key == ' ')
        return HELP_CLOSE;
    const int max = help_max_top();
    const int rows = scr.help_rows;
    int top = help_top;
    if (key == KEY_DOWN) {
        if (top >= max)
            return HELP_STAY;
        ++top;
    } else if (key == KEY_UP) {
        if (top == 0)
            return HELP_STAY;
        --top;
    } else if (is_home_key(key)) {
        if (top == 0)
            return HELP_STAY;
        top = 0;
    } else if (is_end_key(key)) {
        if (top == max)
            return HELP_STAY;
        top = max;
    } else if (key == KEY_NPAGE) {
        if (top == max)
            return HELP_STAY;
        // Pages do not overlap except at the end: with 34 lines and 10 rows, `top` goes 0, 10, 20,
        // 24.
        top = top + rows < max ? top + rows : max;
    } else if (key == KEY_PPAGE) {
        if (top == 0)
            return HELP_STAY;
        // Steps back from where the text stands, so the stops can differ from those on the way
        // down: 24, 14, 4, 0.
        top = top - rows > 0 ? top - rows : 0;
    } else {
        return HELP_STAY;
    }
    // Reached only when the position has changed.
    help_top = top;
    help_draw(top);
    return HELP_STAY;
}

// Adjusts `top` without drawing. If it was 24 with 10 rows and there are now 20, it becomes 14.
void help_fit(int &top)
{
    const int max = help_max_top();
    if (top > max)
        top = max;
    if (top < 0)
        top = 0;
}
