// The screen following the terminal's size, and Ctrl-L: each view taken through a terminal too
// small and back shows what a fresh start in the same state shows, cell for cell; a question
// stands through it; Ctrl-L paints over whatever was written on the terminal.
#include "fixtures.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

const char too_small_line[] = "Terminal too small: 60x20 (need 80x24 min.)";

// A bottom border as wide as the terminal.
std::string bottom_of(int cols) {
    std::string row = "\xe2\x94\x94";  // U+2514
    for (int i = 1; i < cols - 1; ++i)
        row += "\xe2\x94\x80";  // U+2500
    return row + "\xe2\x94\x98";  // U+2518
}

// src: thirty directories d01 to d30 and forty files f01 to f40, none in dst. The report lists
// the directories first, the browser lists them after "..".
bool make_tree(const temp_tree &t) {
    bool ok = t.dir("src") && t.dir("dst");
    for (int i = 1; i <= 40 && ok; ++i) {
        char name[8];
        snprintf(name, sizeof name, "%02d", i);
        ok = t.write(std::string("src/f") + name, std::string(static_cast<size_t>(i) * 100, 'x'),
                     1600000000 + i);
        if (ok && i <= 30)
            ok = t.dir(std::string("src/d") + name, 1600000000);
    }
    return ok;
}

// The program on src and dst of the tree, on a terminal of rows x cols, after `keys`.
::testing::AssertionResult started(screen &s, const temp_tree &t, const std::string &keys, int rows = 30,
                                   int cols = 100) {
    run_options o;
    o.cwd = t.root();
    if (!s.start({"src", "dst"}, rows, cols, o))
        return ::testing::AssertionFailure() << s.error() << "\n" << s.dump();
    if (!keys.empty() && !s.keys(keys))
        return ::testing::AssertionFailure() << "keys " << keys << ": " << s.error() << "\n" << s.dump();
    return ::testing::AssertionSuccess();
}

// Only the line that says the terminal is too small, on its first row.
::testing::AssertionResult shows_too_small(screen &s) {
    if (s.row_trimmed(0) != too_small_line)
        return ::testing::AssertionFailure() << "no too-small line\n" << s.dump();
    for (int r = 1; r < s.height(); ++r)
        if (s.row_trimmed(r) != "")
            return ::testing::AssertionFailure() << "row " << r << " is not empty\n" << s.dump();
    return ::testing::AssertionSuccess();
}

// From 100 x 30 to 80 x 24, where the windows are laid out again (the main window's bottom
// border on row 22) and the keys `at_80x24` are typed; to 60 x 20, where only the too-small
// line stands and the keys `ignored` do nothing; to 30 x 8, narrower than some fields of the
// options (curses cuts every window down to the terminal); back to 100 x 30.
::testing::AssertionResult shrink_and_grow(screen &s, const std::string &ignored,
                                           const std::string &at_80x24 = "") {
    if (!s.resize(24, 80) || !s.wait_row(22, bottom_of(80)) || !s.settle())
        return ::testing::AssertionFailure() << "no layout at 80 x 24\n" << s.dump();
    if (!at_80x24.empty() && !s.keys(at_80x24))
        return ::testing::AssertionFailure() << s.error();
    if (!s.resize(20, 60) || !s.wait_row(0, too_small_line) || !s.settle())
        return ::testing::AssertionFailure() << "no too-small line\n" << s.dump();
    ::testing::AssertionResult small = shows_too_small(s);
    if (!small)
        return small;
    if (!ignored.empty() && !s.keys(ignored))
        return ::testing::AssertionFailure() << s.error();
    if (s.exited() || !(small = shows_too_small(s)))
        return ::testing::AssertionFailure() << "\"" << ignored << "\" was acted on\n" << s.dump();
    if (!s.resize(8, 30) || !s.wait_row(0, "Terminal too small: 30x8 (need") || !s.settle())
        return ::testing::AssertionFailure() << "no too-small line at 30 x 8\n" << s.dump();
    if (!s.resize(30, 100) || !s.wait_row(28, bottom_of(100)) || !s.settle())
        return ::testing::AssertionFailure() << "no layout at 100 x 30\n" << s.dump();
    return ::testing::AssertionSuccess();
}

// Each view, in a state away from its start (scrolled, marked, a field other than the first),
// taken through a smaller terminal and one too small, shows at 100 x 30 what a fresh start
// brought to the same state shows. At 80 x 24 the list is scrolled to its end: growing back,
// it shows as many entries as the taller window holds, as the fresh start does.
TEST(Resize, EachViewComesBackAsAFreshStartShowsIt) {
    struct view_case {
        const char *what;
        const char *keys;      // from the start at 100 x 30
        const char *at_80x24;  // leading to the same entry under the cursor
        const char *ignored;   // typed while the terminal is too small
    };
    const view_case cases[] = {
        {"options", "Down Down Space Down", "Up Down", "Space F12 F6"},
        {"report", "F7 End Up Up Space", "Home End Up Up", "Space Down A F12"},
        {"help over the report's information pane", "F7 Down Down Down h End", "End", "Space Up"},
        {"browser", "Space End Up", "Home End Up", "Enter Space . F12"},
    };
    temp_tree t;
    ASSERT_TRUE(make_tree(t));
    for (const view_case &c : cases) {
        SCOPED_TRACE(c.what);
        screen fresh;
        ASSERT_TRUE(started(fresh, t, c.keys));
        screen s;
        ASSERT_TRUE(started(s, t, c.keys));
        ASSERT_TRUE(shrink_and_grow(s, c.ignored, c.at_80x24));
        EXPECT_TRUE(same_cells(cells_of(s), cells_of(fresh))) << s.dump() << fresh.dump();
        ASSERT_TRUE(s.key("F12")) << s.dump();
    }
}

// On a height that cannot show the report's cursor where it was, the list scrolls just enough
// to keep it in view, on its entry, with the information pane beside it.
TEST(Resize, ReportKeepsItsCursorInViewOnALowerTerminal) {
    temp_tree t;
    ASSERT_TRUE(make_tree(t));
    screen s;
    ASSERT_TRUE(started(s, t, "F7 End Up Up Space"));
    ASSERT_TRUE(s.resize(24, 80)) << s.dump();
    ASSERT_TRUE(s.wait_row(22, bottom_of(80))) << s.dump();
    ASSERT_TRUE(s.settle()) << s.dump();
    EXPECT_EQ(s.row(21), boxed("> 1 f38")) << s.dump();
    EXPECT_EQ(s.row(8), boxed("  1 f25")) << s.dump();
    EXPECT_EQ(s.cursor(), std::make_pair(21, 1)) << s.dump();
    EXPECT_EQ(s.row(2), boxed(" f38")) << s.dump();
    EXPECT_EQ(s.row_trimmed(23), report_prompt) << s.dump();
}

// F8's question stands through a terminal too small and back, where typing y means nothing;
// afterwards y answers it and the copy runs.
TEST(Resize, QuestionStandsAndIsStillAnswered) {
    temp_tree t;
    ASSERT_TRUE(make_tree(t));
    const std::string question = " Copy 1 item from Src to Dst (y/N)?";
    screen fresh;
    ASSERT_TRUE(started(fresh, t, "F7 Space F8"));
    ASSERT_EQ(fresh.row_trimmed(29), question) << fresh.dump();
    screen s;
    ASSERT_TRUE(started(s, t, "F7 Space F8"));
    ASSERT_TRUE(shrink_and_grow(s, "y Y"));
    EXPECT_TRUE(same_cells(cells_of(s), cells_of(fresh))) << s.dump() << fresh.dump();
    ASSERT_TRUE(fresh.key("n")) << fresh.dump();

    ASSERT_TRUE(s.key("y")) << s.dump();
    ASSERT_TRUE(s.wait_text("1 item copied in ")) << s.dump();
    struct stat st;
    EXPECT_EQ(stat((t / "dst/d01").c_str(), &st), 0) << s.dump();
    EXPECT_EQ(s.row_trimmed(29), options_prompt) << s.dump();
}

// Ctrl-L paints the program's screen again over whatever was written on the terminal, in
// every mode, with a notice standing and while the terminal is too small.
TEST(Resize, CtrlLRepaintsTheWholeScreen) {
    temp_tree t;
    ASSERT_TRUE(make_tree(t));
    screen s;
    ASSERT_TRUE(started(s, t, ""));
    // Text over the title and the panes, a bold word, a line erased, the screen's end cleared
    // and the cursor left elsewhere.
    const std::string scribbles = "\x1b[1;1HXXXXXXXX\x1b[1mbold\x1b[0m\x1b[4;1H\x1b[2K\x1b[20;30H\x1b[J\x1b[2;5H";
    const struct {
        const char *what;
        const char *keys;  // from the step before
    } steps[] = {
        {"options", ""},
        {"report", "F7"},
        {"help", "h"},
        {"report again", "Space Down"},
        // Nothing is marked: the notice stands, and Ctrl-L is no answer to it.
        {"a notice", "F8"},
        {"browser", "Space F12 Space"},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_TRUE(s.keys(step.keys)) << s.dump();
        const screen_cells before = cells_of(s);
        s.scribble(scribbles);
        ASSERT_FALSE(same_cells(cells_of(s), before)) << "nothing scribbled\n" << s.dump();
        s.send("\x0c");
        ASSERT_TRUE(s.settle()) << s.dump();
        EXPECT_TRUE(same_cells(cells_of(s), before)) << s.dump();
    }
    {
        SCOPED_TRACE("too small");
        ASSERT_TRUE(s.resize(20, 60) && s.wait_row(0, too_small_line) && s.settle()) << s.dump();
        const screen_cells before = cells_of(s);
        s.scribble(scribbles);
        s.send("\x0c");
        ASSERT_TRUE(s.settle()) << s.dump();
        EXPECT_TRUE(same_cells(cells_of(s), before)) << s.dump();
        EXPECT_TRUE(shows_too_small(s));
    }
}

}  // namespace
