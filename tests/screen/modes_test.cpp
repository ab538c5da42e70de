// Modes and key dispatch, the key reader as the running program sees it, and the message lines.
#include "fixtures.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {


const char help_line_0[] =
    "Brindel is a simple utility that compares two directories, displays the";
const char help_line_6[] = "The Options Window";
const char help_line_15[] = "The Report Window";
const char help_line_20[] = "or by Difference Code.  The 'S' key toggles between the two.";

// Text of a row of a bordered window, without the borders and trailing blanks.
std::string inside(screen &s, int row) {
    std::string r = s.row_trimmed(row);
    const std::string bar = "│";
    if (r.compare(0, bar.size(), bar) == 0)
        r = r.substr(bar.size());
    if (r.size() >= bar.size() && r.compare(r.size() - bar.size(), bar.size(), bar) == 0)
        r = r.substr(0, r.size() - bar.size());
    size_t end = r.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : r.substr(0, end + 1);
}

bool starts_with(const std::string &s, const std::string &prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

bool start_in(screen &s, const std::string &dir, const std::vector<std::string> &args = {},
              run_options o = run_options()) {
    o.cwd = dir;
    return s.start(args, 24, 80, o);
}

TEST(Modes, PrintableKeysDoNothingInTheOptions) {
    temp_tree t;
    screen s;
    ASSERT_TRUE(start_in(s, t.root())) << s.error() << "\n" << s.dump();
    // On a check box: no typed character may reach the form as data.
    ASSERT_TRUE(s.keys("Tab Tab")) << s.dump();
    const std::string before = s.text();
    const auto cursor = s.cursor();
    for (const char *keys : {"q x z * 1", "a A s S n N . + - = / ~ [ O", "Backspace Del Ins F1 F5 F8"}) {
        SCOPED_TRACE(keys);
        ASSERT_TRUE(s.keys(keys)) << s.dump();
        EXPECT_EQ(s.text(), before) << s.dump();
        EXPECT_EQ(s.cursor(), cursor);
    }
    // The same on the Src button, whose "+" could be overtyped.
    ASSERT_TRUE(s.keys("BTab BTab * x 1")) << s.dump();
    EXPECT_EQ(s.text(), before) << s.dump();
    EXPECT_EQ(s.cursor(), std::make_pair(2, 3));
    ASSERT_TRUE(s.key("F12")) << s.dump();
    EXPECT_EQ(s.wait_exit(), 0);
    std::string cfg;
    ASSERT_TRUE(read_file(s.home() + "/.brindel.cfg", cfg));
    EXPECT_EQ(cfg, "cb_srcdir=+\ntxt_srcdir=" + t.root() + "\ncb_dstdir=+\ntxt_dstdir=" + t.root() +
                       "\ncb_subdirs=\ncb_inc_all=\ncb_keep_attr=\ncb_backup=\n");
}

TEST(Modes, HelpOpensAndClosesFromTheOptions) {
    for (const char *open_key : {"H", "h"}) {
        SCOPED_TRACE(open_key);
        temp_tree t;
        screen s;
        ASSERT_TRUE(start_in(s, t.root())) << s.error() << "\n" << s.dump();
        ASSERT_TRUE(s.keys("Tab Tab Tab")) << s.dump();  // cursor on cb_inc_all
        const std::string options_rows = s.text().substr(0, s.text().find("\n┌──"));
        ASSERT_TRUE(s.key(open_key)) << s.dump();
        EXPECT_EQ(s.row_trimmed(23), help_prompt) << s.dump();
        EXPECT_TRUE(starts_with(s.row_trimmed(7), "┌ Help ──")) << s.dump();
        EXPECT_EQ(inside(s, 8), help_line_0) << s.dump();

        // Only Space leaves help: F12, Enter, "h" and the options keys do nothing.
        const std::string help_screen = s.text();
        ASSERT_TRUE(s.keys("F12 Enter h H Tab F6 F7 q")) << s.dump();
        EXPECT_FALSE(s.exited());
        EXPECT_EQ(s.text(), help_screen) << s.dump();

        ASSERT_TRUE(s.key("Space")) << s.dump();
        EXPECT_EQ(s.row_trimmed(23), options_prompt) << s.dump();
        // The help text stays in the main window; the options pane is as it was, and the
        // cursor is back on the same check box.
        EXPECT_EQ(inside(s, 8), help_line_0) << s.dump();
        EXPECT_EQ(s.text().substr(0, s.text().find("\n┌ Help")), options_rows) << s.dump();
        EXPECT_EQ(s.cursor(), std::make_pair(4, 42)) << s.dump();
        // Back in the options, F12 ends the program.
        ASSERT_TRUE(s.key("F12")) << s.dump();
        EXPECT_EQ(s.wait_exit(), 0);
    }
}

// Help reopens where it was left.
TEST(Modes, HelpKeepsItsPositionBetweenVisits) {
    temp_tree t;
    screen s;
    ASSERT_TRUE(start_in(s, t.root())) << s.error() << "\n" << s.dump();
    ASSERT_TRUE(s.keys("h End Space")) << s.dump();
    EXPECT_EQ(inside(s, 8), help_line_20) << s.dump();
    ASSERT_TRUE(s.keys("h")) << s.dump();
    EXPECT_EQ(inside(s, 8), help_line_20) << s.dump();
    EXPECT_EQ(s.row_trimmed(23), help_prompt);
}

// The keypad's Enter: the xterm description lists ESC O M as kent, so curses itself turns it
// into KEY_ENTER, which no mode uses.
TEST(Modes, KeypadEnterDoesNothing) {
    temp_tree t;
    screen s;
    ASSERT_TRUE(start_in(s, t.root())) << s.error() << "\n" << s.dump();
    ASSERT_TRUE(s.keys("Tab Tab")) << s.dump();  // on cb_subdirs, where Enter would set it
    std::string before = s.text();
    s.send("\x1bOM");
    ASSERT_TRUE(s.settle()) << s.dump();
    EXPECT_EQ(s.text(), before) << s.dump();
    EXPECT_EQ(s.cursor(), std::make_pair(4, 3));

    // In help it is not taken for PgUp (the fold of ESC O M) either.
    ASSERT_TRUE(s.keys("h PgDn")) << s.dump();
    before = s.text();
    s.send("\x1bOM");
    ASSERT_TRUE(s.settle()) << s.dump();
    EXPECT_EQ(s.text(), before) << s.dump();
}

// Bytes that curses does not translate are folded by the key reader. Each step starts where
// the one before left the help view (line 20 is the last first line on 24 lines, a page is 14 lines).
TEST(KeyReader, FoldedSequencesInHelp) {
    struct step {
        const char *bytes;
        const char *top_row;  // the first help line shown
    };
    struct {
        const char *term;
        std::vector<step> steps;
    } cases[] = {
        {"xterm-256color",
         {
             {"\x1b[4~", help_line_20},   // 296: End
             {"\x1b[1~", help_line_0},    // 293: Home
             {"\x1b[8~", help_line_20},   // 300: End
             {"\x1b[7~", help_line_0},    // 299: Home
             {"\x1bOL", ""},              // 262 + 'L' = 338: PgDn, to line 14 (empty)
             {"\x1bOB", help_line_15},    // Down, translated by curses
             {"\x1b[2~", help_line_15},   // Ins: not used in help
             {"\x1b[11~", help_line_15},  // 342: no key
             {"\x1bOH", help_line_0},     // Home, translated by curses
             {"\x1b[6~", ""},             // PgDn
             {"\x1bOF", help_line_20},    // End
         }},
        // Without kent in the description, ESC O M folds to 339, the code of PgUp.
        {"screen",
         {
             {"\x1b[4~", help_line_20},  // End, listed as kend here
             {"\x1bOM", help_line_6},    // 339: PgUp, 20 - 14 = 6
         }},
        // This description lists ESC [ 1 ~ as KEY_FIND and ESC [ 4 ~ as KEY_SELECT.
        {"xterm-color",
         {
             {"\x1b[4~", help_line_20},
             {"\x1b[1~", help_line_0},
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.term);
        temp_tree t;
        screen s;
        run_options o;
        o.term = c.term;
        ASSERT_TRUE(start_in(s, t.root(), {}, o)) << s.error() << "\n" << s.dump();
        s.send("h");
        ASSERT_TRUE(s.settle()) << s.dump();
        ASSERT_EQ(inside(s, 8), help_line_0) << s.dump();
        for (const step &st : c.steps) {
            std::string shown;
            for (const char *p = st.bytes; *p; ++p)
                shown += *p == '\x1b' ? std::string("ESC") : std::string(1, *p);
            SCOPED_TRACE(shown);
            s.send(st.bytes);
            ASSERT_TRUE(s.settle()) << s.dump();
            EXPECT_EQ(inside(s, 8), st.top_row) << s.dump();
            EXPECT_EQ(s.row_trimmed(23), help_prompt) << s.dump();
        }
    }
}

// An Escape that starts no sequence is dropped and the key after it stands for itself.
TEST(KeyReader, LoneEscapeGivesTheNextKey) {
    temp_tree t;
    {
        SCOPED_TRACE("ESC, a pause, h");
        screen s;
        run_options o;
        o.extra_env = {"ESCDELAY=25"};
        ASSERT_TRUE(start_in(s, t.root(), {}, o)) << s.error() << "\n" << s.dump();
        const std::string before = s.text();
        ASSERT_TRUE(s.key("Esc")) << s.dump();
        EXPECT_EQ(s.text(), before) << s.dump();
        ASSERT_TRUE(s.key("h")) << s.dump();
        EXPECT_EQ(s.row_trimmed(23), help_prompt) << s.dump();
    }
    for (const char *bytes : {"\x1bh", "\x1b\x1bh"}) {
        SCOPED_TRACE(bytes[1] == 'h' ? "ESC h" : "ESC ESC h");
        screen s;
        ASSERT_TRUE(start_in(s, t.root())) << s.error() << "\n" << s.dump();
        s.send(bytes);
        ASSERT_TRUE(s.settle()) << s.dump();
        EXPECT_EQ(s.row_trimmed(23), help_prompt) << s.dump();
        EXPECT_EQ(inside(s, 8), help_line_0) << s.dump();
    }
}

// A notice waits for one key, which does nothing else; then the prompt comes back. A function
// or cursor key is read whole, and an Escape that arrives with a letter is one key (Alt and the
// letter): nothing of the answer reaches the options as further keys.
TEST(Messages, NoticeWaitsForAKey) {
    temp_tree t;
    struct {
        const char *name;
        const char *bytes;
    } answers[] = {
        {"h", "h"},
        {"Space", " "},
        {"Enter", "\r"},
        {"y", "y"},
        {"F12", "\x1b[24~"},
        {"Down", "\x1bOB"},
        {"F1", "\x1bOP"},
        {"ESC h", "\x1bh"},
    };
    for (const auto &a : answers) {
        SCOPED_TRACE(a.name);
        screen s;
        ASSERT_TRUE(start_in(s, t.root())) << s.error() << "\n" << s.dump();
        const std::string before = s.text();
        ASSERT_TRUE(s.key("F7")) << s.dump();
        EXPECT_EQ(s.row_trimmed(23), " Src and Dst are the same!") << s.dump();
        s.send(a.bytes);
        ASSERT_TRUE(s.settle()) << s.dump();
        EXPECT_FALSE(s.exited());
        EXPECT_EQ(s.text(), before) << s.dump();
        EXPECT_EQ(s.cursor(), std::make_pair(2, 3)) << s.dump();
        ASSERT_TRUE(s.key("F12")) << s.dump();
        EXPECT_EQ(s.wait_exit(), 0);
    }
}

TEST(Messages, NoDifferencesFound) {
    temp_tree t;
    // The Src name holds conversions that would misbehave if it were used as a format.
    const std::string src = t / "p%s%n%d%%";
    const std::string dst = t / "q";
    for (const std::string d : {"p%s%n%d%%", "q"}) {
        ASSERT_TRUE(t.dir(d + "/sub"));
        ASSERT_TRUE(t.write(d + "/f", "same", 1500000000));
    }
    screen s;
    ASSERT_TRUE(start_in(s, t.root(), {src, dst})) << s.error() << "\n" << s.dump();
    const std::string before = s.text();
    ASSERT_TRUE(s.keys("Tab Tab Space")) << s.dump();  // all subdirectory levels
    ASSERT_TRUE(s.key("F7")) << s.dump();
    EXPECT_EQ(s.row_trimmed(23), " No differences found.") << s.dump();
    // What was compared stands in the main window until the key.
    EXPECT_EQ(s.row(8), boxed("2 directories and 2 items compared, 0 differences found")) << s.dump();
    // The progress text flashes by; it is in the output, with the name unchanged.
    EXPECT_NE(s.raw().find("Checking " + src + "..."), std::string::npos);
    ASSERT_TRUE(s.key("x")) << s.dump();
    EXPECT_EQ(s.row_trimmed(23), options_prompt) << s.dump();
    EXPECT_EQ(s.row(8), boxed("")) << s.dump();
    EXPECT_TRUE(starts_with(s.row_trimmed(4), "│ [*] Check")) << s.dump();
    EXPECT_EQ(s.cursor(), std::make_pair(4, 3));
    // F7 again gives the same answer.
    ASSERT_TRUE(s.key("F7")) << s.dump();
    EXPECT_EQ(s.row_trimmed(23), " No differences found.") << s.dump();
    ASSERT_TRUE(s.keys("Space Space")) << s.dump();  // the first answers, the second clears
    EXPECT_TRUE(starts_with(s.row_trimmed(4), "│ [ ] Check")) << s.dump();
    EXPECT_EQ(s.text(), before) << s.dump();
}

// Without a readable working directory Src and Dst stay empty.
TEST(Messages, SrcAndDstNotYetSet) {
    temp_tree t;
    const std::string gone = t / "gone";
    ASSERT_TRUE(t.dir("gone"));
    screen s;
    run_options o;
    o.program = "/bin/sh";
    ASSERT_TRUE(s.start({"-c", "cd \"$1\" && rmdir \"$1\" && exec \"$2\"", "sh", gone, BRINDEL_BINARY},
                        24, 80, o))
        << s.error() << "\n" << s.dump();
    EXPECT_EQ(s.row_trimmed(2), "│ [+] Src:" + std::string(69, ' ') + "│") << s.dump();
    EXPECT_EQ(s.row_trimmed(3), "│ [+] Dst:" + std::string(69, ' ') + "│") << s.dump();
    ASSERT_TRUE(s.key("F7")) << s.dump();
    EXPECT_EQ(s.row_trimmed(23), " Src and/or Dst not yet set") << s.dump();
    ASSERT_TRUE(s.key("n")) << s.dump();
    EXPECT_EQ(s.row_trimmed(23), options_prompt) << s.dump();
    ASSERT_TRUE(s.key("F12")) << s.dump();
    EXPECT_EQ(s.wait_exit(), 0);
}

}  // namespace
