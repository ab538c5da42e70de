// The report of differences and the information pane beside it, driven through the real program
// on an 80 x 24 terminal unless a test says otherwise. There the report's list rows are screen
// rows 8 to 21 and the pane's rows are screen rows 2 to 5. How names and details are drawn
// from a given list (literal text, clipping, the details rows) tests/unit/draw_test.cpp proves.
#include "fixtures.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

const int first_list_row = 8;  // screen row of the report's first list row (80 x 24)
const int list_rows = 14;

// The columns of a screen row; every character used in these tests takes one column.
std::vector<std::string> cells(const std::string &row) {
    std::vector<std::string> out;
    for (size_t i = 0; i < row.size();) {
        unsigned char c = static_cast<unsigned char>(row[i]);
        size_t len = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
        out.push_back(row.substr(i, len));
        i += len;
    }
    return out;
}

// Columns [from, to) of a screen row.
std::string columns(screen &s, int r, int from, int to) {
    std::vector<std::string> c = cells(s.row(r));
    std::string out;
    for (int i = from; i < to && i < static_cast<int>(c.size()); ++i)
        out += c[static_cast<size_t>(i)];
    return out;
}



std::string file_name(int i) {
    char name[8];
    snprintf(name, sizeof name, "f%02d", i);
    return name;
}

// Thirty files f00 to f29, only in Src: in name order entry i is file_name(i).
void thirty_files(const temp_tree &d) {
    d.dir("src");
    d.dir("dst");
    for (int i = 0; i < 30; ++i)
        d.file("src/" + file_name(i), i, 1600000000 + i);
}

// The report of thirty_files with `top` on the first list row and the cursor on `cursor`: the
// list rows (the mark left aside), the cursor on the mark of its row and the pane's name.
::testing::AssertionResult shows_view(screen &s, int cursor, int top) {
    for (int i = 0; i < list_rows; ++i) {
        std::string want = " 1 " + file_name(top + i);
        want.append(77 - want.size(), ' ');
        if (columns(s, first_list_row + i, 2, 79) != want)
            return ::testing::AssertionFailure()
                   << "expected cursor " << cursor << ", top " << top << "; row "
                   << first_list_row + i << " is not " << file_name(top + i) << "\n" << s.dump();
    }
    if (s.cursor() != std::make_pair(cursor - top + first_list_row, 1))
        return ::testing::AssertionFailure()
               << "expected cursor " << cursor << ", top " << top << "\n" << s.dump();
    if (s.row(2) != boxed(" " + file_name(cursor)))
        return ::testing::AssertionFailure()
               << "the pane does not show " << file_name(cursor) << "\n" << s.dump();
    return ::testing::AssertionSuccess();
}

// Each code in its row with the mark column blank, directories in braces (also a Src directory
// against a Dst file), the title counting all entries; the pane describes the entry under the
// cursor with its name as stored and the Dst details only where Dst has a file.
TEST(Report, RowsCodesAndPaneFollowTheCursor) {
    temp_tree d;
    const int64_t t = 1600000000;
    d.dir("src");
    d.dir("dst");
    d.dir("src/d6");
    d.file("src/d6/inner", 1, t);  // below a directory missing in Dst: never listed
    d.dir("src/dx", t + 5);
    d.file("dst/dx", 3, t);
    d.dir("src/dy", t);
    d.file("dst/dy", 3, t + 5);
    d.file("src/f1", 1, t);
    d.file("src/f2", 1, t + 1);
    d.file("dst/f2", 1, t);
    d.file("src/f3", 1, t);
    d.file("dst/f3", 1, t + 1);
    d.file("src/f4", 10, t);
    d.file("dst/f4", 5, t);
    d.file("src/f5", 5, t);
    d.file("dst/f5", 10, t);
    d.file("src/same", 4, t);
    d.file("dst/same", 4, t);
    d.file("dst/only_in_dst", 1, t);

    screen s;
    ASSERT_TRUE(open_report(s, d / "src", d / "dst", true));
    EXPECT_EQ(s.row(7), titled(" 8 New Or Different ", 1));
    EXPECT_EQ(s.row(1), titled(" Information ", 2));

    struct row_case {
        const char *row, *name, *diff;
        bool dst_details;
    };
    const row_case rows[] = {
        {"  6 {d6}", "d6", "Dir Not In Dst", false},
        {"  2 {dx}", "dx", "Older In Dst", true},
        {"  3 {dy}", "dy", "Newer In Dst", true},
        {"  1 f1", "f1", "File Not In Dst", false},
        {"  2 f2", "f2", "Older In Dst", true},
        {"  3 f3", "f3", "Newer In Dst", true},
        {"  4 f4", "f4", "Smaller In Dst", true},
        {"  5 f5", "f5", "Larger In Dst", true},
    };
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(s.row(first_list_row + i), boxed(rows[i].row)) << s.dump();
    for (int r = first_list_row + 8; r < first_list_row + list_rows; ++r)
        EXPECT_EQ(s.row(r), boxed("")) << r;

    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(rows[i].name);
        if (i > 0) {
            ASSERT_TRUE(s.keys("Down"));
        }
        EXPECT_EQ(s.cursor(), std::make_pair(first_list_row + i, 1));
        EXPECT_EQ(s.row(2), boxed(std::string(" ") + rows[i].name));
        EXPECT_EQ(s.row(3), boxed(std::string(" ") + rows[i].diff));
        EXPECT_EQ(columns(s, 4, 1, 7), " Src: ");
        if (rows[i].dst_details) {
            EXPECT_EQ(columns(s, 5, 1, 7), " Dst: ");
            EXPECT_NE(columns(s, 5, 7, 79).find_first_not_of(' '), std::string::npos) << s.dump();
        } else {
            EXPECT_EQ(s.row(5), boxed(" Dst: ")) << s.dump();
        }
    }
}

// Cursor and scrolling on a list of 30 entries with 14 list rows: a page down, the end and
// back to the first entry through the Home sequence of a terminal whose description lacks it.
// Every other move of the cursor and the view the list unit tests (ListNav) prove.
TEST(Report, PagingLinesAndEnds) {
    temp_tree d;
    thirty_files(d);
    screen s;
    ASSERT_TRUE(open_report(s, d / "src", d / "dst", false));
    EXPECT_EQ(s.row(7), titled(" 30 New Or Different ", 1));
    ASSERT_TRUE(shows_view(s, 0, 0));

    // At the first entry Up is ignored entirely.
    EXPECT_TRUE(no_effect(s, "Up"));

    ASSERT_TRUE(s.keys("PgDn"));
    EXPECT_TRUE(shows_view(s, 14, 1));
    ASSERT_TRUE(s.keys("End"));
    EXPECT_TRUE(shows_view(s, 29, 16));
    EXPECT_TRUE(no_effect(s, "Down"));
    s.send("\x1b[1~");
    ASSERT_TRUE(s.settle());
    EXPECT_TRUE(shows_view(s, 0, 0));

    // Enter and the keypad's Enter do nothing in the report.
    ASSERT_TRUE(s.keys("Down"));
    EXPECT_TRUE(shows_view(s, 1, 0));
    EXPECT_TRUE(no_effect(s, "Enter"));
    EXPECT_TRUE(no_effect(s, "\x1bOM", true));
    EXPECT_EQ(s.row_trimmed(23), report_prompt);
}

// With one entry nothing scrolls and the cursor never leaves the first row.
TEST(Report, SingleEntryKeysStayOnTheFirstRow) {
    temp_tree d;
    d.dir("src");
    d.dir("dst");
    d.file("src/only", 3, 1600000000);
    screen s;
    ASSERT_TRUE(open_report(s, d / "src", d / "dst", false));
    EXPECT_EQ(s.row(7), titled(" 1 New Or Different ", 1));
    EXPECT_EQ(s.row(8), boxed("  1 only"));
    EXPECT_EQ(s.cursor(), std::make_pair(8, 1));
    for (const char *k : {"Down", "Up", "PgDn", "PgUp"})
        EXPECT_TRUE(no_effect(s, k));
    ASSERT_TRUE(s.keys("End"));
    EXPECT_EQ(s.cursor(), std::make_pair(8, 1));
    EXPECT_EQ(s.row(8), boxed("  1 only"));
    EXPECT_EQ(s.row(2), boxed(" only"));
    ASSERT_TRUE(s.keys("Home"));
    EXPECT_EQ(s.cursor(), std::make_pair(8, 1));
}

// Space toggles the mark of the entry under the cursor; A and N act on every entry, also those
// out of view, and keep cursor and scroll position.
TEST(Report, MarksOneAllAndNone) {
    temp_tree d;
    thirty_files(d);
    screen s;
    ASSERT_TRUE(open_report(s, d / "src", d / "dst", false));

    ASSERT_TRUE(s.keys("Down Down"));
    size_t written = s.raw().size();
    ASSERT_TRUE(s.keys("Space"));
    // Only the row is rewritten; the pane, which does not show the mark, is left alone.
    EXPECT_EQ(s.raw().substr(written).find("Information"), std::string::npos);
    EXPECT_EQ(s.row(10), boxed("> 1 f02"));
    EXPECT_EQ(s.cursor(), std::make_pair(10, 1));
    EXPECT_EQ(s.row(9), boxed("  1 f01"));
    ASSERT_TRUE(s.keys("Space"));
    EXPECT_EQ(s.row(10), boxed("  1 f02"));
    EXPECT_EQ(s.cursor(), std::make_pair(10, 1));

    auto marks = [&s](char want) {
        std::string got;
        for (int i = 0; i < list_rows; ++i)
            got += columns(s, first_list_row + i, 1, 2);
        return got == std::string(list_rows, want);
    };

    // f00 is out of view when "A" is pressed.
    ASSERT_TRUE(s.keys("PgDn"));
    ASSERT_TRUE(shows_view(s, 16, 3));
    ASSERT_TRUE(s.keys("A"));
    EXPECT_TRUE(shows_view(s, 16, 3));
    EXPECT_TRUE(marks('>')) << s.dump();
    ASSERT_TRUE(s.keys("Home"));
    EXPECT_TRUE(marks('>')) << s.dump();
    ASSERT_TRUE(s.keys("End"));
    EXPECT_TRUE(marks('>')) << s.dump();

    ASSERT_TRUE(s.keys("Up Up N"));
    EXPECT_TRUE(shows_view(s, 27, 16));
    EXPECT_TRUE(marks(' ')) << s.dump();
    ASSERT_TRUE(s.keys("Home"));
    EXPECT_TRUE(marks(' ')) << s.dump();

    // The lower-case keys do the same.
    ASSERT_TRUE(s.keys("a"));
    EXPECT_TRUE(marks('>')) << s.dump();
    ASSERT_TRUE(s.keys("n"));
    EXPECT_TRUE(marks(' ')) << s.dump();
}

// S switches between the order by name and the order by code without moving the cursor; the
// choice holds for the next report. F12 goes back to an empty main window and the options.
TEST(Report, SortOrdersAndLeavingTheReport) {
    temp_tree d;
    const int64_t t = 1600000000;
    d.dir("src");
    d.dir("dst");
    d.file("src/B", 1, t);
    d.file("src/a.txt", 1, t);
    d.file("src/aa", 1, t);
    d.dir("src/a");
    d.dir("dst/a");
    d.file("src/a/b", 1, t);
    d.file("src/a0", 1, t + 1);
    d.file("dst/a0", 1, t);
    d.dir("src/dx", t + 1);
    d.file("dst/dx", 1, t);
    d.file("src/c3", 1, t);
    d.file("dst/c3", 1, t + 1);
    d.file("src/c4", 2, t);
    d.file("dst/c4", 1, t);
    d.file("src/c5", 1, t);
    d.file("dst/c5", 2, t);
    d.dir("src/zz");

    const std::vector<std::string> by_name = {"  2 {dx}", "  6 {zz}", "  1 B",  "  1 a.txt",
                                              "  1 a/b",  "  2 a0",   "  1 aa", "  3 c3",
                                              "  4 c4",   "  5 c5"};
    const std::vector<std::string> by_code = {"  1 B",    "  1 a.txt", "  1 a/b", "  1 aa",
                                              "  2 {dx}", "  2 a0",    "  3 c3",  "  4 c4",
                                              "  5 c5",   "  6 {zz}"};
    screen s;
    // The rows in the given order, each with the given mark.
    auto order_is = [&s](const std::vector<std::string> &want, char mark = ' ') {
        for (size_t i = 0; i < want.size(); ++i) {
            std::string row = mark + want[i].substr(1);
            if (s.row(first_list_row + static_cast<int>(i)) != boxed(row))
                return ::testing::AssertionFailure() << "row " << first_list_row + i
                                                     << " is not \"" << row << "\"\n"
                                                     << s.dump();
        }
        return ::testing::AssertionSuccess();
    };

    ASSERT_TRUE(open_report(s, d / "src", d / "dst", true));
    EXPECT_EQ(s.row(7), titled(" 10 New Or Different ", 1));
    EXPECT_TRUE(order_is(by_name));

    ASSERT_TRUE(s.keys("Down Down Down Down"));
    EXPECT_EQ(s.row(2), boxed(" a/b"));
    ASSERT_TRUE(s.keys("S"));
    EXPECT_TRUE(order_is(by_code));
    EXPECT_EQ(s.cursor(), std::make_pair(12, 1));
    EXPECT_EQ(s.row(2), boxed(" dx"));
    ASSERT_TRUE(s.keys("s"));
    EXPECT_TRUE(order_is(by_name));
    EXPECT_EQ(s.cursor(), std::make_pair(12, 1));
    EXPECT_EQ(s.row(2), boxed(" a/b"));
    ASSERT_TRUE(s.keys("S A"));
    EXPECT_TRUE(order_is(by_code, '>'));

    // Leaving the report: the options come back and the main window is empty inside its border.
    ASSERT_TRUE(s.keys("F12"));
    EXPECT_EQ(s.row_trimmed(23), options_prompt);
    EXPECT_EQ(s.row(1), titled(" Options ", 1));
    EXPECT_NE(s.row(2).find("[+] Src: " + (d / "src")), std::string::npos) << s.dump();
    EXPECT_NE(s.row(4).find("[*] Check All Subdirectories"), std::string::npos) << s.dump();
    EXPECT_EQ(s.row(7), titled("", 1));
    for (int r = 8; r <= 21; ++r)
        EXPECT_EQ(s.row(r), boxed("")) << r << "\n" << s.dump();

    // The next report is built anew, again by code, with no marks and the cursor at the top.
    ASSERT_TRUE(s.keys("F7"));
    EXPECT_EQ(s.row_trimmed(23), report_prompt);
    EXPECT_TRUE(order_is(by_code));
    EXPECT_EQ(s.cursor(), std::make_pair(8, 1));
    EXPECT_EQ(s.row(2), boxed(" B"));
}

// Help opened from the report and closed again redraws the report as it was.
TEST(Report, HelpAndBackKeepsTheCursorEntry) {
    temp_tree d;
    thirty_files(d);
    screen s;
    ASSERT_TRUE(open_report(s, d / "src", d / "dst", false));
    ASSERT_TRUE(s.keys("PgDn Down Space"));
    ASSERT_TRUE(shows_view(s, 15, 2));
    ASSERT_TRUE(s.keys("H"));
    EXPECT_EQ(s.row_trimmed(23), " Space=ExitHelp");
    EXPECT_EQ(s.row(7), titled(" Help ", 1));
    ASSERT_TRUE(s.keys("Space"));
    EXPECT_EQ(s.row_trimmed(23), report_prompt);
    EXPECT_EQ(s.row(7), titled(" 30 New Or Different ", 1));
    EXPECT_TRUE(shows_view(s, 15, 2));
    EXPECT_EQ(s.row(first_list_row + 13), boxed("> 1 f15"));
    ASSERT_TRUE(s.keys("Down"));
    EXPECT_TRUE(shows_view(s, 16, 3));
}

}  // namespace
