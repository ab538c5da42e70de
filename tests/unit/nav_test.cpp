/*
 * Checks the arithmetic that keeps a list's cursor and its first visible row consistent, using
 * plain integers and no window. Both functions under test update cursor and top in place, so each
 * case gives the values before the call and those expected after it. The first table feeds key
 * codes to list_nav and also compares the returned result; the second gives list_fit a new height
 * and has only the two positions to compare.
 */
#include <gtest/gtest.h>

#include "screen/keys.h"
#include "screen/list.h"

namespace {

struct nav_case {
    const char *what;
    int key;
    int cursor, top, rows, count;  // before
    // In the table NAV_IGNORED goes with both positions unchanged and NAV_MOVED with an unchanged
    // top. A changed top gives NAV_SCROLLED, but so does home at 0, 0. End on a single entry gives
    // NAV_MOVED although nothing moves, so the result alone does not prove a change.
    nav_result result;
    int cursor_after, top_after;
};

TEST(ListNav, CursorAndScrollArithmetic)
{
    // A page is the full row count, and top then shifts just enough to show the cursor. From
    // cursor 0 in 14 rows, page down gives 14 and top 14 - 13 = 1; from 28 the sum 42 is held to
    // the last entry, 29, with top 16.
    const nav_case cases[] = {
        // 30 entries in 14 rows
        {"page down from the top", KEY_NPAGE, 0, 0, 14, 30, NAV_SCROLLED, 14, 1},
        {"second page down", KEY_NPAGE, 14, 1, 14, 30, NAV_SCROLLED, 28, 15},
        {"third page down", KEY_NPAGE, 28, 15, 14, 30, NAV_SCROLLED, 29, 16},
        {"page down on the last entry", KEY_NPAGE, 29, 16, 14, 30, NAV_IGNORED, 29, 16},
        {"end from the top", KEY_END, 0, 0, 14, 30, NAV_SCROLLED, 29, 16},
        {"folded end from the top", 296, 0, 0, 14, 30, NAV_SCROLLED, 29, 16},
        {"page up from the end", KEY_PPAGE, 29, 16, 14, 30, NAV_SCROLLED, 15, 15},
        {"page up on the first entry", KEY_PPAGE, 0, 0, 14, 30, NAV_IGNORED, 0, 0},
        {"page up within the view", KEY_PPAGE, 20, 15, 14, 30, NAV_SCROLLED, 6, 6},
        {"down on the last visible row scrolls one", KEY_DOWN, 13, 0, 14, 30, NAV_SCROLLED, 14, 1},
        {"down within the view", KEY_DOWN, 3, 0, 14, 30, NAV_MOVED, 4, 0},
        {"down on the last entry", KEY_DOWN, 29, 16, 14, 30, NAV_IGNORED, 29, 16},
        {"up on the first visible row scrolls back", KEY_UP, 5, 5, 14, 30, NAV_SCROLLED, 4, 4},
        {"up within the view", KEY_UP, 7, 5, 14, 30, NAV_MOVED, 6, 5},
        {"up on the first entry", KEY_UP, 0, 0, 14, 30, NAV_IGNORED, 0, 0},
        {"home always redraws", KEY_HOME, 0, 0, 14, 30, NAV_SCROLLED, 0, 0},
        {"folded home", 293, 20, 10, 14, 30, NAV_SCROLLED, 0, 0},
        {"find key is home", KEY_FIND, 20, 10, 14, 30, NAV_SCROLLED, 0, 0},
        {"folded home of ESC [ 7 ~", 299, 20, 10, 14, 30, NAV_SCROLLED, 0, 0},
        {"folded end of ESC [ 8 ~", 300, 0, 0, 14, 30, NAV_SCROLLED, 29, 16},
        {"folded insert is not a move", 294, 3, 0, 14, 30, NAV_IGNORED, 3, 0},
        {"end when the last entry is in view", KEY_END, 20, 16, 14, 30, NAV_MOVED, 29, 16},
        // a list that fits never scrolls
        {"page down in a short list", KEY_NPAGE, 0, 0, 14, 5, NAV_MOVED, 4, 0},
        {"page up in a short list", KEY_PPAGE, 4, 0, 14, 5, NAV_MOVED, 0, 0},
        {"end in a short list", KEY_SELECT, 1, 0, 14, 5, NAV_MOVED, 4, 0},
        // a single entry
        {"down, one entry", KEY_DOWN, 0, 0, 14, 1, NAV_IGNORED, 0, 0},
        {"up, one entry", KEY_UP, 0, 0, 14, 1, NAV_IGNORED, 0, 0},
        {"page down, one entry", KEY_NPAGE, 0, 0, 14, 1, NAV_IGNORED, 0, 0},
        {"page up, one entry", KEY_PPAGE, 0, 0, 14, 1, NAV_IGNORED, 0, 0},
        {"end, one entry", KEY_END, 0, 0, 14, 1, NAV_MOVED, 0, 0},
        // other keys and an empty list
        {"enter is not a move", '\n', 3, 0, 14, 30, NAV_IGNORED, 3, 0},
        {"empty list", KEY_END, 0, 0, 14, 0, NAV_IGNORED, 0, 0},
    };
    for (const nav_case &c : cases) {
        // Copies, because list_nav changes them while the table is const.
        int cursor = c.cursor, top = c.top;
        EXPECT_EQ(list_nav(c.key, cursor, top, c.rows, c.count), c.result) << c.what;
        EXPECT_EQ(cursor, c.cursor_after) << c.what;
        EXPECT_EQ(top, c.top_after) << c.what;
        // An empty list has no valid cursor index, so the range checks below would fail at 0, 0.
        if (c.count > 0) {
            EXPECT_TRUE(cursor >= 0 && cursor < c.count) << c.what;
            EXPECT_TRUE(top <= cursor && cursor <= top + c.rows - 1) << c.what;
            // A scrolled view must be full: with 30 entries in 14 rows the largest top is 16. A
            // list shorter than the view passes through top == 0.
            EXPECT_TRUE(top == 0 || top + c.rows <= c.count) << c.what;
        }
    }
}

// After a change of height: the cursor stays on its entry and in view, and
// no rows stand empty below the list's end that entries above could fill.
TEST(ListFit, CursorAndTopForANewHeight)
{
    const struct {
        const char *what;
        // The cursor is first held to the list, then top adjusted: cursor 12 of 10 entries becomes
        // 9, and 14 rows hold them all, so top is 0. With cursor 37 in 14 rows, top rises from 20
        // to 37 - 13 = 24.
        int cursor, top, rows, count;  // rows: the new height
        int cursor_after, top_after;
    } cases[] = {
        {"fewer rows, cursor below them: top follows it", 37, 20, 14, 40, 37, 24},
        {"fewer rows, cursor still in view", 25, 20, 14, 40, 25, 20},
        {"more rows near the end: the view fills up", 39, 26, 20, 40, 39, 20},
        {"more rows than entries: from the first", 4, 2, 20, 5, 4, 0},
        {"more rows in the middle: top stays", 25, 10, 20, 40, 25, 10},
        {"cursor past the end (a shorter list)", 12, 5, 14, 10, 9, 0},
        {"a single row", 7, 0, 1, 40, 7, 7},
        {"empty list left alone", 0, 0, 14, 0, 0, 0},
    };
    for (const auto &c : cases) {
        int cursor = c.cursor, top = c.top;
        list_fit(cursor, top, c.rows, c.count);
        EXPECT_EQ(cursor, c.cursor_after) << c.what;
        EXPECT_EQ(top, c.top_after) << c.what;
    }
}

}  // namespace
