// What the views draw from a given state, read back from a headless 80 x 24
// screen: the report's rows and the information pane (screen rows 8 to 21
// and 2 to 5), the options pane (rows 1 to 6), the help view at several
// heights. No terminal and no program run is needed for any of it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "common/help_lines.h"
#include "headless.h"
#include "options/form.h"
#include "options/info_pane.h"
#include "views/help.h"
#include "views/report.h"

namespace {

// Rows of an 80-column bordered window: `text` between the side borders,
// padded with blanks; the top border with a title at column `at`; the bottom
// border.
std::string boxed(const std::string &text, int cols = -1)
{
    if (cols < 0)
        cols = static_cast<int>(text.size());
    return "\u2502" + text + std::string(cols < 78 ? 78 - cols : 0, ' ') + "\u2502";
}

std::string titled(const std::string &title, int at = 1)
{
    std::string row = "\u250c";
    for (int i = 1; i < at; ++i)
        row += "\u2500";
    row += title;
    for (int i = at + static_cast<int>(title.size()); i < 79; ++i)
        row += "\u2500";
    return row + "\u2510";
}

std::string bottom_border()
{
    std::string row = "\u2514";
    for (int i = 1; i < 79; ++i)
        row += "\u2500";
    return row + "\u2518";
}

// The headless screen in a UTF-8 locale, as the program runs in one, with
// times in UTC.
class Drawn : public ::testing::Test {
protected:
    std::unique_ptr<headless_screen> screen;
    bool had_tz = false;
    std::string old_tz;

    void SetUp() override
    {
        ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr);
        const char *tz = getenv("TZ");
        had_tz = tz != nullptr;
        old_tz = tz ? tz : "";
        set_zone("UTC");
        open(24);
    }

    void TearDown() override
    {
        screen.reset();
        setlocale(LC_ALL, "C");
        if (had_tz)
            setenv("TZ", old_tz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

    static void set_zone(const char *tz)
    {
        setenv("TZ", tz, 1);
        tzset();
    }

    void open(int lines)
    {
        screen.reset();
        screen.reset(new headless_screen(nullptr, lines));
    }

    std::string row(int y) const { return screen->row(y); }
};

item_status status(int64_t size, int64_t mtime, uint32_t mode, uint32_t uid, uint32_t gid)
{
    return item_status{size, mtime, mode, uid, gid};
}

list_entry entry(const std::string &name, diff_code code, bool dir = false, bool selected = false)
{
    list_entry e{};
    e.name = name;
    e.src_stat = status(1, 1600000000, (dir ? S_IFDIR : S_IFREG) | 0644, 0, 0);
    if (code >= DIFF_OLDER_IN_DST && code <= DIFF_LARGER_IN_DST)
        e.dst_stat = status(2, 1600000000, S_IFREG | 0644, 0, 0);
    e.diff_code = code;
    e.selected = selected ? 1 : 0;
    return e;
}

time_t at_utc(int year, int mon, int day, int hour, int min)
{
    struct tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = mon - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = min;
    return timegm(&tm);
}

// Each row: the mark, the code, the name, in braces for a directory in Src
// (also against a Dst file); the title counts every entry; the rows below the
// last entry stay empty inside the border; the pane tells the entry under the
// cursor, with the Dst details only where Dst has a file.
TEST_F(Drawn, ReportRowsAndPane)
{
    entry_list list;
    list.entries = {
        entry("d6", DIFF_DIR_NOT_IN_DST, true),  entry("dx", DIFF_OLDER_IN_DST, true),
        entry("f1", DIFF_FILE_NOT_IN_DST, false, true), entry("f2", DIFF_OLDER_IN_DST),
        entry("f3", DIFF_NEWER_IN_DST),           entry("f4", DIFF_SMALLER_IN_DST, false, true),
        entry("f5", DIFF_LARGER_IN_DST),
    };
    const struct {
        const char *row, *diff;
        bool dst_details;
    } rows[] = {
        {"  6 {d6}", "Dir Not In Dst", false}, {"  2 {dx}", "Older In Dst", true},
        {"> 1 f1", "File Not In Dst", false},  {"  2 f2", "Older In Dst", true},
        {"  3 f3", "Newer In Dst", true},       {"> 4 f4", "Smaller In Dst", true},
        {"  5 f5", "Larger In Dst", true},
    };
    const int n = static_cast<int>(list.entries.size());
    for (int c = 0; c < n; ++c) {
        SCOPED_TRACE(list.entries[static_cast<size_t>(c)].name);
        list.cursor_index = c;
        report_draw(list);
        EXPECT_EQ(row(1), titled(" Information ", 2));
        EXPECT_EQ(row(2), boxed(" " + list.entries[static_cast<size_t>(c)].name));
        EXPECT_EQ(row(3), boxed(std::string(" ") + rows[c].diff));
        EXPECT_EQ(row(4).substr(0, 9), "\u2502 Src: ");
        if (rows[c].dst_details)
            EXPECT_EQ(row(5), boxed(" Dst:          2  2020.09.13 12.26  rw-r--r--    0    0"));
        else
            EXPECT_EQ(row(5), boxed(" Dst: "));
        EXPECT_EQ(row(6), bottom_border());
        EXPECT_EQ(row(7), titled(" 7 New Or Different "));
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(row(8 + i), boxed(rows[i].row)) << i;
        for (int r = 8 + n; r <= 21; ++r)
            EXPECT_EQ(row(r), boxed("")) << r;
        EXPECT_EQ(row(22), bottom_border());
        EXPECT_EQ(screen->cursor_row(), 8 + c);
        EXPECT_EQ(screen->cursor_col(), 1);
    }
    // Nothing in the report or the pane is drawn in another attribute.
    for (int r = 1; r <= 22; ++r)
        for (int x = 0; x < 80; ++x)
            ASSERT_EQ(screen->attrs(r, x) & ~A_ALTCHARSET, A_NORMAL) << r << ", " << x;
}

// Names are drawn as literal text, in the report and in the pane: control
// characters, invalid bytes and invisible format characters (a reversed
// "invoice" U+202E "fdp.exe" would read "invoiceexe.pdf") as visible escapes,
// "%" as itself, a long name cut at the window's inner edge; the borders stay.
TEST_F(Drawn, NamesAreLiteralTextInsideTheBorders)
{
    std::string long_name;
    for (int i = 0; long_name.size() < 200; ++i)
        long_name += static_cast<char>('a' + i % 26);
    const struct {
        std::string name, row, pane;
    } cases[] = {
        {"a\x1b[2J\nb\tc%s%n%d\x7f\xff", "  1 a^[[2J^Jb^Ic%s%n%d^?\\xff", " a^[[2J^Jb^Ic%s%n%d^?\\xff"},
        {"invoice\xe2\x80\xae" "fdp.exe", "  1 invoice\\xe2\\x80\\xaefdp.exe",
         " invoice\\xe2\\x80\\xaefdp.exe"},
        // The row is cut at its edge; the pane keeps the name's end in view.
        {long_name, "  1 " + long_name.substr(0, 74),
         " " + long_name.substr(0, 37) + "..." + long_name.substr(long_name.size() - 37)},
        {"\xe6\xbc\xa2\xe5\xad\x97", "  1 \xe6\xbc\xa2\xe5\xad\x97", " \xe6\xbc\xa2\xe5\xad\x97"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.row);
        entry_list list;
        list.entries = {entry(c.name, DIFF_FILE_NOT_IN_DST), entry("short", DIFF_FILE_NOT_IN_DST)};
        report_draw(list);
        const int wide = c.name[0] == '\xe6' ? 2 : 0;  // the two wide characters take four columns
        EXPECT_EQ(row(8), boxed(c.row, static_cast<int>(c.row.size()) - wide));
        EXPECT_EQ(row(9), boxed("  1 short"));
        EXPECT_EQ(row(2), boxed(c.pane, static_cast<int>(c.pane.size()) - wide));
        EXPECT_EQ(row(3), boxed(" File Not In Dst"));
        EXPECT_EQ(row(1), titled(" Information ", 2));
        EXPECT_EQ(row(7), titled(" 2 New Or Different "));
        for (int r = 2; r <= 21; ++r) {
            if (r == 6 || r == 7)
                continue;
            EXPECT_EQ(row(r).substr(0, 3), "\u2502") << r;
            EXPECT_EQ(row(r).substr(row(r).size() - 3), "\u2502") << r;
        }
        EXPECT_EQ(screen->cursor_row(), 8);
        EXPECT_EQ(screen->cursor_col(), 1);
    }
}

std::string repeat(const std::string &s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// The pane's first line gives the entry's path 77 columns; a longer one is
// shortened in the middle with "...", its last component whole after as
// much of its start as fits, or, when the last component leaves no room for
// that, the path's start and end in about equal parts. Every cut falls
// between whole characters and whole escapes: a wide character or an escape
// that would cross the room is left out, and its columns stay blank.
TEST_F(Drawn, InfoPaneShortensALongPathInTheMiddle)
{
    const std::string d60(60, 'd'), f16(16, 'f'), a55(55, 'a');
    const std::string name94 = std::string(90, 'n') + ".jpg";
    const std::string musique = "Musique Fran\xc3\xa7" "aise/";  // 18 columns
    const std::string photos = "\xe5\x86\x99\xe7\x9c\x9f/";     // U+5199 U+771F: 5 columns
    const std::string summer = "\xe5\xa4\x8f";                        // U+590F: 2 columns
    const struct {
        const char *what;
        std::string path, shown;
        int cols;  // columns of the shown text
    } cases[] = {
        {"fits exactly", d60 + "/" + f16, d60 + "/" + f16, 77},
        {"one column over", "d" + d60 + "/" + f16, d60.substr(0, 57) + ".../" + f16, 77},
        {"ASCII", "Music/Artist With A Long Name/Album With An Even Longer Name (Deluxe Edition)/07 - Track Title.flac",
         "Music/Artist With A Long Name/Album With An Even Lon.../07 - Track Title.flac", 77},
        {"two bytes a character", repeat(musique, 5) + "Chanson d'\xc3\xa9t\xc3\xa9.mp3",
         repeat(musique, 3) + "Mu.../Chanson d'\xc3\xa9t\xc3\xa9.mp3", 77},
        {"a wide character across the cut", repeat(photos, 20) + summer + "\xe4\xbc\x91\xe3\x81\xbf.jpg",
         repeat(photos, 12) + "\xe5\x86\x99.../" + summer + "\xe4\xbc\x91\xe3\x81\xbf.jpg", 76},
        {"an escape across the cut, escapes in the last component",
         a55 + "\n" + std::string(20, 'b') + "/new\tfile\xff.txt", a55 + ".../new^Ifile\\xff.txt", 76},
        {"last component longer than the line", "docs/" + name94,
         "docs/" + name94.substr(0, 32) + "..." + name94.substr(name94.size() - 37), 77},
        {"one wide name longer than the line", repeat(summer, 60),
         repeat(summer, 18) + "..." + repeat(summer, 19), 77},
        {"short", "a/b", "a/b", 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        list_entry e = entry(c.path, DIFF_FILE_NOT_IN_DST);
        draw_info_pane(e);
        EXPECT_EQ(row(1), titled(" Information ", 2));
        EXPECT_EQ(row(2), boxed(" " + c.shown, 1 + c.cols));
        EXPECT_EQ(row(3), boxed(" File Not In Dst"));
    }
}

// The details rows: size, local date and time, the permission bits without
// type or special bits, owner and group (above 2147483647 as negative
// numbers, which widen their places), for Src and for a Dst file; in two time
// zones.
TEST_F(Drawn, InfoPaneDetailsInTwoTimeZones)
{
    list_entry file = entry("file", DIFF_OLDER_IN_DST);
    file.src_stat = status(12345, at_utc(2021, 3, 4, 20, 6), S_IFREG | 0640, 1234, 5678);
    file.dst_stat = status(99, at_utc(2019, 12, 31, 23, 4), S_IFREG | 04755, 42, 7);
    list_entry zero = entry("zero", DIFF_FILE_NOT_IN_DST);
    zero.src_stat = status(0, at_utc(2000, 1, 1, 0, 0), S_IFREG | 0644, 0, 0);
    list_entry sub = entry("sub", DIFF_DIR_NOT_IN_DST, true);
    sub.src_stat = status(4096, at_utc(2010, 6, 30, 12, 59), S_IFDIR | 0751, 3, 4);
    list_entry big = entry("big", DIFF_FILE_NOT_IN_DST);
    big.src_stat = status(1, at_utc(2021, 3, 4, 20, 6), S_IFREG | 0644, 3000000000u, 4000000000u);

    const struct {
        const char *tz;
        const list_entry &e;
        const char *diff, *src, *dst;
    } cases[] = {
        {"UTC", file, "Older In Dst", "     12345  2021.03.04 20.06  rw-r----- 1234 5678",
         "        99  2019.12.31 23.04  rwxr-xr-x   42    7"},
        {"UTC", zero, "File Not In Dst", "         0  2000.01.01 00.00  rw-r--r--    0    0", ""},
        {"UTC", sub, "Dir Not In Dst", "      4096  2010.06.30 12.59  rwxr-x--x    3    4", ""},
        {"UTC", big, "File Not In Dst", "         1  2021.03.04 20.06  rw-r--r-- -1294967296 -294967296",
         ""},
        {"Asia/Tokyo", file, "Older In Dst", "     12345  2021.03.05 05.06  rw-r----- 1234 5678",
         "        99  2020.01.01 08.04  rwxr-xr-x   42    7"},
        {"Asia/Tokyo", zero, "File Not In Dst", "         0  2000.01.01 09.00  rw-r--r--    0    0", ""},
        {"Asia/Tokyo", sub, "Dir Not In Dst", "      4096  2010.06.30 21.59  rwxr-x--x    3    4", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.tz) + " " + c.e.name);
        set_zone(c.tz);
        draw_info_pane(c.e);
        EXPECT_EQ(row(2), boxed(" " + c.e.name));
        EXPECT_EQ(row(3), boxed(std::string(" ") + c.diff));
        EXPECT_EQ(row(4), boxed(std::string(" Src: ") + c.src));
        EXPECT_EQ(row(5), boxed(std::string(" Dst: ") + c.dst));
    }
}

// The options pane: its labels, and Src and Dst as literal text in their bold
// fields (control characters in caret form, UTF-8 as characters, a wide one
// in two columns), the first 68 columns of a longer path; the labels in the
// normal attribute, the border intact.
TEST_F(Drawn, OptionsPaneLabelsAndPaths)
{
    std::string long_path;
    while (long_path.size() < 1100)
        long_path += "/abcdefghijklmnopqrstuvwxyz0123456789";
    const struct {
        std::string path, shown;
        int cols;  // columns of the shown text
    } cases[] = {
        {"/t/a\x1b[2Jb\nc%s%nd\te\x7f", "/t/a^[[2Jb^Jc%s%nd^Ie^?", 23},
        {"/t/donn\xc3\xa9" "es-\xe6\x97\xa5", "/t/donn\xc3\xa9" "es-\xe6\x97\xa5", 13},
        {long_path, long_path.substr(0, 68), 68},
        {"/" + std::string(67, 'x'), "/" + std::string(67, 'x'), 68},
    };
    // The buttons' "+" as the settings reader puts it there.
    set_option_buffer(cb_srcdir, "+");
    set_option_buffer(cb_dstdir, "+");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown);
        show_dirs(c.path, "/dst");
        draw_options_pane();
        EXPECT_EQ(row(1), titled(" Options "));
        EXPECT_EQ(row(2), boxed(" [+] Src: " + c.shown, 10 + c.cols));
        EXPECT_EQ(row(3), boxed(" [+] Dst: /dst"));
        EXPECT_EQ(row(4), boxed(" [ ] Check All Subdirectories           [ ] Include Hidden Files In Report"));
        EXPECT_EQ(row(5), boxed(" [ ] Preserve File Attributes           [ ] Make Backups Of Existing Files"));
        EXPECT_EQ(row(6), bottom_border());
        // The path field's 68 columns are bold, the labels are not; columns 3
        // and 42 are the buttons and check boxes, fields of their own.
        for (int x = 1; x < 79; ++x) {
            if (x == 3 || x == 42)
                continue;
            const bool path = x >= 11;
            EXPECT_EQ(screen->attrs(2, x) & A_BOLD, path ? A_BOLD : A_NORMAL) << x;
            EXPECT_EQ(screen->attrs(4, x) & A_BOLD, A_NORMAL) << x;
        }

        // Exchanged, the same text stands in the Dst field.
        show_dirs("/dst", c.path);
        draw_options_pane();
        EXPECT_EQ(row(2), boxed(" [+] Src: /dst"));
        EXPECT_EQ(row(3), boxed(" [+] Dst: " + c.shown, 10 + c.cols));
    }
}

// The help text with line `top` on the first of `rows` rows, the spare rows
// below its last line empty, the bottom border after them, the cursor at the
// start of the first row.
::testing::AssertionResult shows_help(const headless_screen &s, int top, int rows)
{
    if (s.row(7) != titled(" Help "))
        return ::testing::AssertionFailure() << "no help title: " << s.row(7);
    for (int i = 0; i < rows; ++i) {
        const size_t line = static_cast<size_t>(top + i);
        const std::string want = boxed(line < help_lines.size() ? help_lines[line] : "");
        if (s.row(8 + i) != want)
            return ::testing::AssertionFailure() << "top " << top << ": row " << 8 + i << " is\n"
                                                 << s.row(8 + i) << "\nnot\n" << want;
    }
    if (s.row(8 + rows) != bottom_border())
        return ::testing::AssertionFailure() << "no bottom border on row " << 8 + rows;
    if (s.cursor_row() != 8 || s.cursor_col() != 1)
        return ::testing::AssertionFailure() << "cursor at " << s.cursor_row() << ", " << s.cursor_col();
    return ::testing::AssertionSuccess();
}

// The help view shows as many lines as the screen's height leaves; End stops
// with the last line on the last row, PgDn moves a page or to that line;
// once the whole text fits, no scroll key moves it or draws anything.
TEST_F(Drawn, HelpAtScreenHeights)
{
    const struct {
        int lines, rows, max_top;
    } cases[] = {{24, 14, 20}, {30, 20, 14}, {44, 34, 0}, {50, 40, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lines);
        open(c.lines);
        int top = 0;
        help_draw(top);
        ASSERT_TRUE(shows_help(*screen, 0, c.rows));
        if (c.max_top == 0) {
            for (int key : {KEY_DOWN, KEY_UP, KEY_NPAGE, KEY_PPAGE, KEY_HOME, KEY_END}) {
                reset_pane_refreshes();
                help_key(top, key);
                EXPECT_EQ(top, 0) << key;
                EXPECT_EQ(pane_refreshes().main, 0) << key;
            }
            continue;
        }
        help_key(top, KEY_END);
        EXPECT_EQ(top, c.max_top);
        EXPECT_TRUE(shows_help(*screen, c.max_top, c.rows));
        reset_pane_refreshes();
        help_key(top, KEY_DOWN);
        EXPECT_EQ(top, c.max_top);
        EXPECT_EQ(pane_refreshes().main, 0);
        help_key(top, KEY_HOME);
        help_key(top, KEY_NPAGE);
        const int page = c.rows < c.max_top ? c.rows : c.max_top;
        EXPECT_EQ(top, page);
        EXPECT_TRUE(shows_help(*screen, page, c.rows));
    }
}

}  // namespace
