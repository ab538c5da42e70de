// The directory browser that the Src and Dst "[+]" buttons open, on an 80 x 24 terminal: its
// title is screen row 7, its list rows are screen rows 8 to 21.
#include "fixtures.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string>
#include <utility>
#include <vector>

namespace {

typedef std::pair<int, int> pos;

const int first_list_row = 8;
const int list_rows = 14;
const pos src_button{2, 3}, dst_button{3, 3};

const std::string long_name(100, 'z');

// A tree with every kind of name the browser has to place or leave out:
//   top/  " lead" "-dash" ".hidden" "0digit" "50% off" "Zcap" "alpha/inner" "tab<TAB>dir"
//         100 times "z", linkdir -> ../outside, and neither listed: file.txt, linkfile ->
//         file.txt, broken -> missing
//   outside/  (empty)
bool make_tree(const temp_tree &t) {
    bool ok = true;
    for (const std::string &d : {std::string(" lead"), std::string("-dash"), std::string(".hidden"),
                                 std::string("0digit"), std::string("50% off"), std::string("Zcap"),
                                 std::string("alpha/inner"), std::string("tab\tdir"), long_name})
        ok = ok && t.dir("top/" + d);
    ok = ok && t.dir("outside") && t.write("top/file.txt", "x");
    ok = ok && symlink("../outside", (t / "top/linkdir").c_str()) == 0;
    ok = ok && symlink("file.txt", (t / "top/linkfile").c_str()) == 0;
    ok = ok && symlink("missing", (t / "top/broken").c_str()) == 0;
    return ok;
}

// The rows of top/ in the browser, in order.
const std::vector<std::string> top_rows = {
    "  lead", " -dash", " ..", " .hidden", " 0digit", " 50% off", " Zcap",
    " alpha", " linkdir", " tab^Idir", " " + std::string(77, 'z'),
};
const int alpha_index = 7, linkdir_index = 8, digit_index = 4;

// The browser shows `title` and exactly `rows` on its list rows, the rest empty, with the
// cursor on list row `cursor` and `prompt` on the status line.
::testing::AssertionResult shows_browser(screen &s, const std::string &title,
                                         const std::vector<std::string> &rows, int cursor,
                                         const char *prompt = pick_src_prompt) {
    if (s.row(7) != titled(" " + title + " ", 1))
        return ::testing::AssertionFailure() << "title is not " << title << "\n" << s.dump();
    for (int i = 0; i < list_rows; ++i) {
        std::string want = boxed(i < static_cast<int>(rows.size()) ? rows[i] : "");
        if (s.row(first_list_row + i) != want)
            return ::testing::AssertionFailure() << "row " << first_list_row + i << " is not \""
                                                 << want << "\"\n" << s.dump();
    }
    if (s.cursor() != pos(first_list_row + cursor, 1))
        return ::testing::AssertionFailure() << "cursor not on list row " << cursor << "\n" << s.dump();
    if (s.row_trimmed(23) != prompt)
        return ::testing::AssertionFailure() << "no browser prompt\n" << s.dump();
    return ::testing::AssertionSuccess();
}

// Back in the options: main_win empty inside its border, the options prompt, the cursor on
// the button, Src and Dst shown.
::testing::AssertionResult back_in_options(screen &s, pos button, const std::string &src,
                                           const std::string &dst) {
    if (s.row(7) != titled("", 1))
        return ::testing::AssertionFailure() << "main window has a title\n" << s.dump();
    for (int r = first_list_row; r < first_list_row + list_rows; ++r)
        if (s.row(r) != boxed(""))
            return ::testing::AssertionFailure() << "main window row " << r << " not empty\n" << s.dump();
    if (s.row_trimmed(23) != options_prompt || s.cursor() != button)
        return ::testing::AssertionFailure() << "not in the options on the button\n" << s.dump();
    if (s.row_trimmed(2) != "│ [+] Src: " + src + std::string(68 - src.size(), ' ') + "│" ||
        s.row_trimmed(3) != "│ [+] Dst: " + dst + std::string(68 - dst.size(), ' ') + "│")
        return ::testing::AssertionFailure() << "Src or Dst not as expected\n" << s.dump();
    return ::testing::AssertionSuccess();
}

std::string saved(screen &s) {
    std::string bytes;
    if (!read_file(s.home() + "/.brindel.cfg", bytes))
        ADD_FAILURE() << "no settings file in " << s.home();
    return bytes;
}

std::string downs(int n) {
    std::string keys;
    for (int i = 0; i < n; ++i)
        keys += keys.empty() ? "Down" : " Down";
    return keys;
}

// Subdirectories in byte order with ".." among them; hidden names, a name with "%", and a link
// to a directory listed; files, links to files and broken links not; a control character
// shown visibly and a long name clipped at the border.
TEST(Browser, ListsSubdirectoriesInByteOrder) {
    temp_tree t;
    ASSERT_TRUE(make_tree(t));
    screen s;
    run_options o;
    o.cwd = t.root();
    ASSERT_TRUE(s.start({t / "top"}, 24, 80, o)) << s.error() << "\n" << s.dump();
    ASSERT_TRUE(s.key("Space"));
    EXPECT_TRUE(shows_browser(s, t / "top", top_rows, 0));
    EXPECT_EQ(s.row(22), bottom_border());
    // Enter on the Dst button opens the Dst browser in Dst (the working directory).
    ASSERT_TRUE(s.keys("F12 Tab Enter"));
    EXPECT_TRUE(shows_browser(s, t.root(), {" ..", " outside", " top"}, 0, pick_dst_prompt));
}

// Enter goes into the subdirectory under the cursor, a link by its own name, and up on "..";
// every listing starts with the cursor on its first row.
TEST(Browser, EnterGoesDownAndUp) {
    temp_tree t;
    ASSERT_TRUE(make_tree(t));
    screen s;
    run_options o;
    o.cwd = t.root();
    ASSERT_TRUE(s.start({t / "top"}, 24, 80, o)) << s.error() << "\n" << s.dump();
    const struct {
        const char *what;
        std::string keys;
        std::string title;
        std::vector<std::string> rows;
    } steps[] = {
        {"into alpha", "Space " + downs(alpha_index) + " Enter", t / "top/alpha", {" ..", " inner"}},
        {"into inner", "Down Enter", t / "top/alpha/inner", {" .."}},
        {"up twice", "Enter Enter", t / "top", top_rows},
        {"through the link", downs(linkdir_index) + " Enter", t / "top/linkdir", {" .."}},
        {"up from the link", "Enter", t / "top", top_rows},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_TRUE(s.keys(step.keys));
        EXPECT_TRUE(shows_browser(s, step.title, step.rows, 0));
    }
}

// The root is its own parent; "." there chooses "/".
TEST(Browser, RootIsItsOwnParent) {
    temp_tree t;
    screen s;
    run_options o;
    o.cwd = t.root();
    ASSERT_TRUE(s.start({"/"}, 24, 80, o)) << s.error() << "\n" << s.dump();
    ASSERT_TRUE(s.key("Space"));
    ASSERT_EQ(s.row(7), titled(" / ", 1)) << s.dump();
    ASSERT_EQ(s.row(first_list_row), boxed(" ..")) << s.dump();
    ASSERT_TRUE(s.key("Enter"));
    EXPECT_EQ(s.row(7), titled(" / ", 1)) << s.dump();
    EXPECT_EQ(s.cursor(), pos(first_list_row, 1));
    ASSERT_TRUE(s.key("."));
    EXPECT_TRUE(back_in_options(s, src_button, "/", t.root()));
}

// Space chooses the subdirectory under the cursor and "." the listed directory, into Src or
// Dst by the button; ".." cannot be chosen; F12 in the options saves the choices.
TEST(Browser, ChoosingSetsSrcOrDstAndIsSaved) {
    temp_tree t;
    ASSERT_TRUE(make_tree(t));
    screen s;
    run_options o;
    o.cwd = t.root();
    ASSERT_TRUE(s.start({t / "top", t / "top"}, 24, 80, o)) << s.error() << "\n" << s.dump();

    ASSERT_TRUE(s.keys("Space Down Down"));
    EXPECT_TRUE(no_effect(s, "Space"));  // on ".."
    ASSERT_TRUE(s.keys(downs(alpha_index - 2) + " Space"));
    EXPECT_TRUE(back_in_options(s, src_button, t / "top/alpha", t / "top"));

    ASSERT_TRUE(s.keys("Tab Space"));
    EXPECT_TRUE(shows_browser(s, t / "top", top_rows, 0, pick_dst_prompt));
    ASSERT_TRUE(s.keys(downs(digit_index) + " Enter ."));
    EXPECT_TRUE(back_in_options(s, dst_button, t / "top/alpha", t / "top/0digit"));

    // The next browse starts again from the choice.
    ASSERT_TRUE(s.keys("Up Space"));
    EXPECT_TRUE(shows_browser(s, t / "top/alpha", {" ..", " inner"}, 0));
    ASSERT_TRUE(s.keys("F12 F12"));
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(saved(s), settings_text(t / "top/alpha", t / "top/0digit"));
}

// F12 leaves Src and Dst as they were, wherever the browser went.
TEST(Browser, F12ChangesNothing) {
    temp_tree t;
    ASSERT_TRUE(make_tree(t));
    screen s;
    run_options o;
    o.cwd = t.root();
    ASSERT_TRUE(s.start({t / "top", t / "outside"}, 24, 80, o)) << s.error() << "\n" << s.dump();
    const struct {
        const char *keys;
        pos button;
    } cases[] = {
        {"Space Down Down Down Down Down Down Down Enter F12", src_button},
        {"Tab Space Enter Down F12", dst_button},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys);
        ASSERT_TRUE(s.keys(c.keys));
        EXPECT_TRUE(back_in_options(s, c.button, t / "top", t / "outside"));
    }
    ASSERT_TRUE(s.keys("F12"));
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(saved(s), settings_text(t / "top", t / "outside"));
}

// Cursor keys in lists that fit: the page keys go to the ends without redrawing the list,
// nothing moves past an end, and a listing of ".." alone has nothing to move to or choose.
TEST(Browser, ShortListsAndOnlyDotDot) {
    temp_tree t;
    ASSERT_TRUE(make_tree(t));
    ASSERT_TRUE(t.write("outside/just a file", "x"));
    screen s;
    run_options o;
    o.cwd = t.root();
    ASSERT_TRUE(s.start({t / "top", t / "outside"}, 24, 80, o)) << s.error() << "\n" << s.dump();
    ASSERT_TRUE(s.key("Space"));
    const int last = static_cast<int>(top_rows.size()) - 1;
    for (const char *k : {"Up", "PgUp", "H", "Left", "Tab"})
        EXPECT_TRUE(no_effect(s, k)) << k;

    const struct {
        const char *key;
        int cursor;
    } moves[] = {{"PgDn", last}, {"PgUp", 0}, {"End", last}, {"Up", last - 1}, {"Home", 0}};
    for (const auto &m : moves) {
        SCOPED_TRACE(m.key);
        size_t written = s.raw().size();
        ASSERT_TRUE(s.key(m.key));
        EXPECT_TRUE(shows_browser(s, t / "top", top_rows, m.cursor));
        if (std::string(m.key) != "Home") {
            EXPECT_LT(s.raw().size() - written, 16u) << "more than a cursor move";
        }
    }
    ASSERT_TRUE(s.key("End"));
    for (const char *k : {"Down", "PgDn", "End"})
        EXPECT_TRUE(no_effect(s, k)) << k;

    ASSERT_TRUE(s.keys("F12 Tab Space"));
    EXPECT_TRUE(shows_browser(s, t / "outside", {" .."}, 0, pick_dst_prompt));
    for (const char *k : {"Down", "Up", "PgDn", "PgUp", "End", "Space"})
        EXPECT_TRUE(no_effect(s, k)) << k;
}

// A directory the user may not read lists the working directory instead.
TEST(Browser, UnreadableDirectoryListsTheWorkingDirectory) {
    temp_tree t;
    if (!t.open_to_others())
        GTEST_SKIP() << t.root() << " cannot be reached by other users; set TMPDIR elsewhere";
    ASSERT_TRUE(t.dir("top/locked/inside") && t.dir("work/here"));
    ASSERT_EQ(chmod((t / "top/locked").c_str(), 0), 0);
    screen s;
    run_options o;
    o.cwd = t / "work";
    o.unprivileged = true;
    ASSERT_TRUE(s.start({t / "top"}, 24, 80, o)) << s.error() << "\n" << s.dump();
    ASSERT_TRUE(s.key("Space"));
    ASSERT_TRUE(shows_browser(s, t / "top", {" ..", " locked"}, 0));
    size_t before = s.raw().size();
    ASSERT_TRUE(s.keys("Down Enter"));
    EXPECT_TRUE(shows_browser(s, t / "work", {" ..", " here"}, 0));
    EXPECT_NE(s.raw().find("Cannot Open Directory: ", before), std::string::npos);
}

// When the working directory cannot be read either, the listing is empty: Enter, Space and the
// End keys do nothing, "." and F12 still work.
TEST(Browser, EmptyListingStillLeaves) {
    temp_tree t;
    if (!t.open_to_others())
        GTEST_SKIP() << t.root() << " cannot be reached by other users; set TMPDIR elsewhere";
    ASSERT_TRUE(t.dir("locked") && t.dir("work/here"));
    ASSERT_EQ(chmod((t / "locked").c_str(), 0311), 0);
    ASSERT_EQ(chmod((t / "work").c_str(), 0311), 0);  // searchable, not readable
    screen s;
    run_options o;
    o.cwd = t / "work";
    o.unprivileged = true;
    ASSERT_TRUE(s.start({t / "locked", t / "locked"}, 24, 80, o)) << s.error() << "\n" << s.dump();
    ASSERT_TRUE(s.key("Space"));
    EXPECT_TRUE(shows_browser(s, t / "work", {}, 0));
    for (const char *k : {"Enter", "Space", "End", "Down", "PgDn"})
        EXPECT_TRUE(no_effect(s, k)) << k;
    ASSERT_TRUE(s.key("."));
    EXPECT_TRUE(back_in_options(s, src_button, t / "work", t / "locked"));
    ASSERT_TRUE(s.keys("Tab Space F12"));
    EXPECT_TRUE(back_in_options(s, dst_button, t / "work", t / "locked"));
}

// A choice or a descent whose path the system would refuse: Space shows a notice and chooses
// nothing, Enter lists the working directory; Src keeps its (longest possible) path.
TEST(Browser, PathsPastTheSystemLimitAreRefused) {
    temp_tree t;
    ASSERT_TRUE(t.dir("deep/" + std::string(200, 'n')) && t.dir("work/here"));
    // Any run of "/" counts as one: Src names deep/ in almost as many characters as allowed.
    std::string src = t / "deep";
    src.append(PATH_MAX - 100 - src.size(), '/');
    screen s;
    run_options o;
    o.cwd = t / "work";
    ASSERT_TRUE(s.start({src}, 24, 80, o)) << s.error() << "\n" << s.dump();
    ASSERT_TRUE(s.keys("Space Down"));
    ASSERT_EQ(s.row(first_list_row + 1), boxed(" " + std::string(77, 'n'))) << s.dump();

    ASSERT_TRUE(s.key("Space"));
    EXPECT_EQ(s.row_trimmed(23).substr(0, 16 + t.root().size()), " Path Too Long: " + t.root())
        << s.dump();
    ASSERT_TRUE(s.key("x"));  // acknowledged: still browsing, cursor where it was
    EXPECT_EQ(s.row_trimmed(23), pick_src_prompt) << s.dump();
    EXPECT_EQ(s.cursor(), pos(first_list_row + 1, 1));

    ASSERT_TRUE(s.key("Enter"));
    EXPECT_TRUE(shows_browser(s, t / "work", {" ..", " here"}, 0));
    ASSERT_TRUE(s.keys("F12 F12"));
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(saved(s), settings_text(src, t / "work"));
}

// A listing several screens long is walked to its end and back, in byte order (d0, d1, d10, ...).
// That every one of more than ten thousand subdirectories is listed is the engine's to show
// (tests/unit/subdirs_test.cpp).
TEST(Browser, ListingLongerThanTheScreen) {
    temp_tree t;
    const int count = 100;
    std::vector<std::string> names = {".."};
    for (int i = 0; i < count; ++i) {
        names.push_back("d" + std::to_string(i));
        ASSERT_TRUE(t.dir("many/" + names.back()));
    }
    std::sort(names.begin(), names.end());
    screen s;
    run_options o;
    o.cwd = t.root();
    ASSERT_TRUE(s.start({t / "many"}, 24, 80, o)) << s.error() << "\n" << s.dump();
    ASSERT_TRUE(s.key("Space"));
    const struct {
        const char *key;
        int top, cursor;
    } views[] = {
        {"End", count + 1 - list_rows, count},
        {"PgUp", count - list_rows, count - list_rows},
        {"Home", 0, 0},
        {"PgDn", 1, list_rows},
    };
    for (const auto &v : views) {
        SCOPED_TRACE(v.key);
        ASSERT_TRUE(s.key(v.key));
        std::vector<std::string> rows;
        for (int i = 0; i < list_rows; ++i)
            rows.push_back(" " + names[static_cast<size_t>(v.top + i)]);
        EXPECT_TRUE(shows_browser(s, t / "many", rows, v.cursor - v.top));
    }
}

}  // namespace
