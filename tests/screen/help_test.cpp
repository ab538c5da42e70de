// The help view, driven through the real program: scrolling with the terminal's keys, its limits
// and where it reopens (its layout at other heights: tests/unit/draw_test.cpp). The help lines
// start at screen row 8, column 1.
#include "fixtures.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <string>

#include "common/help_lines.h"

namespace {

// The help view with line `top` on the first of `rows` text rows, the spare rows below the
// last line empty, the cursor at the start of the first row.
::testing::AssertionResult shows_help(screen &s, int top, int rows = 14) {
    if (s.row(7) != titled(" Help ") || s.row_trimmed(s.height() - 1) != help_prompt)
        return ::testing::AssertionFailure() << "help is not shown\n" << s.dump();
    for (int i = 0; i < rows; ++i) {
        const size_t line = static_cast<size_t>(top + i);
        std::string want = boxed(line < help_lines.size() ? help_lines[line] : "");
        if (s.row(8 + i) != want)
            return ::testing::AssertionFailure()
                   << "expected line " << top << " at the top; row " << 8 + i << " should be\n"
                   << want << "\n" << s.dump();
    }
    if (s.row(8 + rows) != bottom_border())
        return ::testing::AssertionFailure() << "no bottom border on row " << 8 + rows << "\n"
                                             << s.dump();
    if (s.cursor() != std::make_pair(8, 1))
        return ::testing::AssertionFailure() << "cursor not at row 8, column 1\n" << s.dump();
    return ::testing::AssertionSuccess();
}

// Opens help from the options of a program started in an empty directory.
::testing::AssertionResult open_help(screen &s, const temp_tree &d, int rows = 24) {
    run_options o;
    o.cwd = d.root();
    if (!s.start({}, rows, 80, o))
        return ::testing::AssertionFailure() << s.error() << "\n" << s.dump();
    if (!s.keys("H"))
        return ::testing::AssertionFailure() << s.error();
    return ::testing::AssertionSuccess();
}

// On the smallest screen: 14 lines at a time, line 20 the last possible top line.
TEST(Help, ScrollKeysAndTheirLimits) {
    temp_tree d;
    screen s;
    ASSERT_TRUE(open_help(s, d));
    ASSERT_TRUE(shows_help(s, 0));
    EXPECT_EQ(s.row(8), boxed("Brindel is a simple utility that compares two directories, displays the"));
    EXPECT_EQ(s.row(21), boxed("how many files and/or directories need to be checked."));

    // At the top Up, Home and PgUp do nothing, not even a redraw.
    for (const char *k : {"Up", "Home", "PgUp"})
        EXPECT_TRUE(no_effect(s, k));

    for (int top = 1; top <= 20; ++top) {
        ASSERT_TRUE(s.keys("Down"));
        ASSERT_TRUE(shows_help(s, top));
    }
    for (const char *k : {"Down", "End", "PgDn"})
        EXPECT_TRUE(no_effect(s, k));
    // Line 3 fills the inner width exactly, its final blank on column 78.
    ASSERT_TRUE(s.keys("Home"));
    EXPECT_TRUE(shows_help(s, 0));
    EXPECT_EQ(s.row(11),
              boxed("window and this multi-purpose window that serves as either a Help, Directory, "));

    ASSERT_TRUE(s.keys("End"));
    EXPECT_TRUE(shows_help(s, 20));
    EXPECT_EQ(s.row(21), boxed("to the Options window invalidates the contents of the Report window."));
    ASSERT_TRUE(s.keys("Up"));
    EXPECT_TRUE(shows_help(s, 19));
    ASSERT_TRUE(s.keys("Home"));
    EXPECT_TRUE(shows_help(s, 0));

    ASSERT_TRUE(s.keys("PgDn"));
    EXPECT_TRUE(shows_help(s, 14));
    ASSERT_TRUE(s.keys("PgDn"));
    EXPECT_TRUE(shows_help(s, 20));
    EXPECT_TRUE(no_effect(s, "PgDn"));
    ASSERT_TRUE(s.keys("PgUp"));
    EXPECT_TRUE(shows_help(s, 6));
    ASSERT_TRUE(s.keys("PgUp"));
    EXPECT_TRUE(shows_help(s, 0));

    // The Home and End sequences that the terminal description does not list.
    s.send("\x1b[4~");
    ASSERT_TRUE(s.settle());
    EXPECT_TRUE(shows_help(s, 20));
    s.send("\x1b[1~");
    ASSERT_TRUE(s.settle());
    EXPECT_TRUE(shows_help(s, 0));

    // Only Space leaves help.
    ASSERT_TRUE(s.keys("Down Down"));
    for (const char *k : {"F12", "Enter", "x", "H", "F7"})
        EXPECT_TRUE(no_effect(s, k));
    EXPECT_TRUE(shows_help(s, 2));
    ASSERT_TRUE(s.keys("Space"));
    EXPECT_EQ(s.row_trimmed(23), options_prompt);
}

// Help reopens at the line where it was closed, whichever mode it was opened from.
TEST(Help, ReopensWhereItWasLeft) {
    temp_tree d;
    ASSERT_TRUE(d.dir("src") && d.dir("dst"));
    ASSERT_TRUE(d.write("src/file", "", 1600000000));

    screen s;
    ASSERT_TRUE(s.start({d / "src", d / "dst"}, 24, 80)) << s.error();
    ASSERT_TRUE(s.keys("H"));
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE(s.keys("Down"));
    ASSERT_TRUE(shows_help(s, 12));
    // Closed towards the options, the text stays in the main window.
    ASSERT_TRUE(s.keys("Space"));
    EXPECT_EQ(s.row_trimmed(23), options_prompt);
    EXPECT_EQ(s.row(8), boxed(help_lines[12]));
    ASSERT_TRUE(s.keys("h"));
    EXPECT_TRUE(shows_help(s, 12));
    ASSERT_TRUE(s.keys("Space F7"));
    ASSERT_EQ(s.row_trimmed(23), report_prompt) << s.dump();

    // From the report, at the same line; and back towards the options at the line left there.
    ASSERT_TRUE(s.keys("H"));
    EXPECT_TRUE(shows_help(s, 12));
    ASSERT_TRUE(s.keys("Down Space"));
    EXPECT_EQ(s.row_trimmed(23), report_prompt);
    EXPECT_EQ(s.row(8), boxed("  1 file"));
    ASSERT_TRUE(s.keys("F12 H"));
    EXPECT_TRUE(shows_help(s, 13));
}

}  // namespace
