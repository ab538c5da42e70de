#include <gtest/gtest.h>

#include <clocale>

#include "headless.h"
#include "screen/literal.h"

namespace {

class Literal : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr); }
    void TearDown() override { setlocale(LC_ALL, "C"); }
};

TEST_F(Literal, OnlyPrintableTextComesOut)
{
    struct text_case {
        std::string in, out;
        int width;
    };
    const text_case cases[] = {
        {"plain name.txt", "plain name.txt", 14},
        {"100%d %s %n", "100%d %s %n", 11},
        {"a\nb", "a^Jb", 4},
        {"tab\there", "tab^Ihere", 9},
        {"\x1b[2J\x1b]0;title\x07", "^[[2J^[]0;title^G", 17},
        {"del\x7f", "del^?", 5},
        {"\r", "^M", 2},
        {"caf\xc3\xa9", "caf\xc3\xa9", 4},          // UTF-8 names show as characters
        {"\xe6\xbc\xa2\xe5\xad\x97", "\xe6\xbc\xa2\xe5\xad\x97", 4},  // two wide characters
        {"bad\xff", "bad\\xff", 7},                 // not UTF-8
        {"cut\xc3", "cut\\xc3", 7},                 // a character cut short
        {"c1\xc2\x9b" "2J", "c1\\xc2\\x9b2J", 12},  // the C1 control CSI
        // Format characters are invisible or reorder the text: shown as escapes.
        {"evil\xe2\x80\xaegpj.exe", "evil\\xe2\\x80\\xaegpj.exe", 23},  // U+202E
        {"a\xe2\x80\x8b" "b", "a\\xe2\\x80\\x8bb", 14},               // U+200B
        {"\xe2\x81\xa6x\xe2\x81\xa9", "\\xe2\\x81\\xa6x\\xe2\\x81\\xa9", 25},  // U+2066, U+2069
        {"\xef\xbb\xbfname", "\\xef\\xbb\\xbfname", 16},               // U+FEFF
        {"soft\xc2\xadhyphen", "soft\\xc2\\xadhyphen", 18},              // U+00AD
        {"tag\xf3\xa0\x81\x81", "tag\\xf3\\xa0\\x81\\x81", 19},        // U+E0041
        // A combining mark is no format character: it stays, on its base's column.
        {"e\xcc\x81t\xc3\xa9", "e\xcc\x81t\xc3\xa9", 3},
        {"", "", 0},
    };
    for (const text_case &c : cases) {
        EXPECT_EQ(visible_text(c.in), c.out) << c.out;
        EXPECT_EQ(text_width(c.in), c.width) << c.out;
    }
}

TEST_F(Literal, NonUtf8LocaleShowsHighBytesAsEscapes)
{
    setlocale(LC_ALL, "C");
    EXPECT_EQ(visible_text("caf\xc3\xa9"), "caf\\xc3\\xa9");
}

// The ends of shortened_path that the information pane does not reach (its
// table is in draw_test.cpp): slashes at the end stay with the last
// component, a name just below the root is one component, a room too small
// for "..." keeps the start.
TEST_F(Literal, ShortenedPathEnds)
{
    const struct {
        std::string path;
        int width;
        std::string shown;
    } cases[] = {
        {"/home/user/photos/Picturs/", 20, "/home/us.../Picturs/"},
        {"/home/user/photos/Picturs//", 20, "/home/u.../Picturs//"},
        {"/" + std::string(30, 'p'), 20, "/ppppppp..." + std::string(9, 'p')},
        {"////////////////////////", 10, "///...////"},
        {"/home/user", 2, "/h"},
        {"/home/user", 10, "/home/user"},
    };
    for (const auto &c : cases) {
        int cols = -1;
        EXPECT_EQ(shortened_path(c.path, c.width, &cols), c.shown) << c.path;
        EXPECT_EQ(cols, text_width(c.shown)) << c.path;
    }
}

// The text of row y from column x to x + n - 1, as the window holds it.
std::string cells(WINDOW *w, int y, int x, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i) {
        cchar_t cc;
        wchar_t wch[CCHARW_MAX + 1] = {};
        attr_t attrs;
        short pair;
        mvwin_wch(w, y, x + i, &cc);
        getcchar(&cc, wch, &attrs, &pair, nullptr);
        char buf[16] = {};
        if (wch[0] && wctomb(buf, wch[0]) > 0)
            s += buf;
    }
    return s;
}

TEST_F(Literal, DrawingStopsAtTheLimit)
{
    headless_screen screen;
    WINDOW *w = scr.main_win;
    erase_boxed(w);
    cchar_t border;
    mvwin_wch(w, 1, 79, &border);

    EXPECT_EQ(draw_text(w, 1, 70, "abcdefghijklmnop", inner_limit(w)), 79);
    EXPECT_EQ(cells(w, 1, 70, 9), "abcdefghi");
    cchar_t after;
    mvwin_wch(w, 1, 79, &after);
    EXPECT_EQ(memcmp(&border, &after, sizeof border), 0) << "the border was overwritten";

    // A wide character that would cross the limit is left out.
    EXPECT_EQ(draw_text(w, 2, 76, "ab\xe6\xbc\xa2z", inner_limit(w)), 78);
    EXPECT_EQ(cells(w, 2, 76, 2), "ab");

    // A control character never reaches the window: it is drawn in caret form.
    EXPECT_EQ(draw_text(w, 3, 1, "x\ny", inner_limit(w)), 5);
    EXPECT_EQ(cells(w, 3, 1, 4), "x^Jy");
    EXPECT_EQ(getcury(w), 3);
}

}  // namespace
