// The options form (cursor order, check boxes, F6, long paths and combining characters as the
// terminal shows them) and the settings file as the running program reads and writes it. The
// pane's labels and paths drawn as literal text tests/unit/draw_test.cpp proves.
#include "common/tmpfs.h"
#include "fixtures.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <string>
#include <utility>
#include <vector>

namespace {

typedef std::pair<int, int> pos;

// Screen positions of the six fields the cursor visits, in field order.
const pos cb_srcdir_at{2, 3}, cb_dstdir_at{3, 3}, cb_subdirs_at{4, 3}, cb_inc_all_at{4, 42},
    cb_keep_attr_at{5, 3}, cb_backup_at{5, 42};
const pos visit_order[] = {cb_srcdir_at,  cb_dstdir_at,     cb_subdirs_at,
                           cb_inc_all_at, cb_keep_attr_at, cb_backup_at};

// The row of the Src or Dst field as the harness gives it (right-trimmed), for a shown text of
// `cols` columns (its byte count unless given).
std::string path_row(const char *label, const std::string &shown, int cols = -1) {
    if (cols < 0)
        cols = static_cast<int>(shown.size());
    return std::string("│ [+] ") + label + ": " + shown + std::string(68 - cols, ' ') + "│";
}

// The character at a column inside the options pane, on a row of ASCII text after the three
// bytes of its left border "│".
std::string cell(screen &s, pos p) {
    return s.row(p.first).substr(static_cast<size_t>(p.second + 2), 1);
}

bool quit(screen &s) { return s.key("F12") && s.wait_exit() == 0; }

std::string saved(screen &s) {
    std::string bytes;
    if (!read_file(s.home() + "/.brindel.cfg", bytes))
        ADD_FAILURE() << "no settings file in " << s.home();
    return bytes;
}

TEST(OptionsForm, CursorVisitsTheSixFieldsInOrderAndWraps) {
    temp_tree t;
    screen s;
    run_options o;
    o.cwd = t.root();
    ASSERT_TRUE(s.start({}, 24, 80, o)) << s.error() << "\n" << s.dump();
    ASSERT_EQ(s.cursor(), cb_srcdir_at);
    const std::string before = s.text();
    // Each key goes once round the six fields and one further, from wherever the last left off.
    int at = 0;
    const struct {
        const char *key;
        int step;  // 1 forward, 5 (that is -1) backward
    } moves[] = {{"Tab", 1}, {"Down", 1}, {"Right", 1}, {"BTab", 5}, {"Up", 5}, {"Left", 5}};
    for (const auto &m : moves) {
        SCOPED_TRACE(m.key);
        for (int i = 1; i <= 7; ++i) {
            ASSERT_TRUE(s.key(m.key)) << s.dump();
            at = (at + m.step) % 6;
            EXPECT_EQ(s.cursor(), visit_order[at]) << "after " << i << "\n" << s.dump();
        }
    }
    // Moving changes nothing else; mixed keys go on from where the cursor is (back on Src).
    ASSERT_EQ(at, 0);
    EXPECT_EQ(s.text(), before);
    ASSERT_TRUE(s.keys("Up Up Tab Left Right Right")) << s.dump();
    EXPECT_EQ(s.cursor(), cb_srcdir_at);
    ASSERT_TRUE(s.keys("Up Down Down Down")) << s.dump();
    EXPECT_EQ(s.cursor(), cb_subdirs_at);
}

TEST(OptionsForm, SpaceAndEnterToggleCheckBoxes) {
    temp_tree t;
    screen s;
    run_options o;
    o.cwd = t.root();
    ASSERT_TRUE(s.start({}, 24, 80, o)) << s.error() << "\n" << s.dump();
    const std::string before = s.text();
    ASSERT_TRUE(s.keys("Tab Tab")) << s.dump();
    for (int i = 2; i < 6; ++i) {
        const pos at = visit_order[i];
        SCOPED_TRACE(i);
        ASSERT_EQ(s.cursor(), at);
        for (const char *key : {"Space", "Enter"}) {
            SCOPED_TRACE(key);
            ASSERT_TRUE(s.key(key)) << s.dump();
            EXPECT_EQ(cell(s, at), "*") << s.dump();
            EXPECT_TRUE(s.bold(at.first, at.second));
            EXPECT_EQ(s.cursor(), at);
            ASSERT_TRUE(s.key(key)) << s.dump();
            EXPECT_EQ(cell(s, at), " ") << s.dump();
            EXPECT_EQ(s.cursor(), at);
        }
        ASSERT_TRUE(s.key("Tab")) << s.dump();
    }
    EXPECT_EQ(s.text(), before);

    // Set two, quit: the file holds exactly the eight lines, with "*" for a set box.
    ASSERT_TRUE(s.keys("Tab Tab Space Tab Tab Enter")) << s.dump();
    EXPECT_EQ(cell(s, cb_subdirs_at), "*");
    EXPECT_EQ(cell(s, cb_inc_all_at), " ");
    EXPECT_EQ(cell(s, cb_keep_attr_at), "*");
    EXPECT_EQ(cell(s, cb_backup_at), " ");
    ASSERT_TRUE(quit(s)) << s.dump();
    EXPECT_EQ(saved(s), settings_text(t.root(), t.root(), "*", "", "*", ""));
}

TEST(OptionsForm, F6SwapsSrcAndDst) {
    temp_tree t;
    ASSERT_TRUE(t.dir("one"));
    ASSERT_TRUE(t.dir("two"));
    screen s;
    run_options o;
    o.cwd = t.root();
    ASSERT_TRUE(s.start({t / "one", t / "two"}, 24, 80, o)) << s.error() << "\n" << s.dump();
    ASSERT_TRUE(s.keys("Tab Tab Tab Space")) << s.dump();  // a set box and a moved cursor stay
    const std::string before = s.text();
    ASSERT_TRUE(s.key("F6")) << s.dump();
    EXPECT_EQ(s.row_trimmed(2), path_row("Src", t / "two")) << s.dump();
    EXPECT_EQ(s.row_trimmed(3), path_row("Dst", t / "one")) << s.dump();
    EXPECT_EQ(cell(s, cb_inc_all_at), "*");
    EXPECT_EQ(s.cursor(), cb_inc_all_at);
    ASSERT_TRUE(s.key("F6")) << s.dump();
    EXPECT_EQ(s.text(), before) << s.dump();
    EXPECT_EQ(s.cursor(), cb_inc_all_at);
    ASSERT_TRUE(s.key("F6")) << s.dump();
    ASSERT_TRUE(quit(s)) << s.dump();
    EXPECT_EQ(saved(s), settings_text(t / "two", t / "one", "", "*"));
}

// Paths are kept whole, also past the 1000 characters of a settings line of old.
TEST(OptionsForm, LongPathShowsItsFirst68Characters) {
    temp_tree t;
    ASSERT_LT(t.root().size(), 60u) << "TMPDIR too long for this test";
    std::string longer = t.root();
    while (longer.size() < 1100)
        longer += "/abcdefghijklmnopqrstuvwxyz0123456789";
    ASSERT_TRUE(t.dir(longer.substr(t.root().size() + 1)));
    const std::string exact_name(67 - t.root().size(), 'x');
    const std::string exact = t / exact_name;
    ASSERT_EQ(exact.size(), 68u);
    ASSERT_TRUE(t.dir(exact_name));

    screen s;
    run_options o;
    o.cwd = t.root();
    ASSERT_TRUE(s.start({longer, exact}, 24, 80, o)) << s.error() << "\n" << s.dump();
    EXPECT_EQ(s.row_trimmed(2), path_row("Src", longer.substr(0, 68))) << s.dump();
    EXPECT_EQ(s.row_trimmed(3), path_row("Dst", exact)) << s.dump();
    ASSERT_TRUE(s.key("F6")) << s.dump();
    EXPECT_EQ(s.row_trimmed(2), path_row("Src", exact)) << s.dump();
    EXPECT_EQ(s.row_trimmed(3), path_row("Dst", longer.substr(0, 68))) << s.dump();
    ASSERT_TRUE(quit(s)) << s.dump();
    EXPECT_EQ(saved(s), settings_text(exact, longer));

    // Read back, the long path is whole again: a second swap writes it as Src.
    screen again;
    o.home = s.home();
    ASSERT_TRUE(again.start({}, 24, 80, o)) << again.error() << "\n" << again.dump();
    EXPECT_EQ(again.row_trimmed(3), path_row("Dst", longer.substr(0, 68))) << again.dump();
    ASSERT_TRUE(again.key("F6")) << again.dump();
    ASSERT_TRUE(quit(again)) << again.dump();
    EXPECT_EQ(saved(again), settings_text(longer, exact));
}

// A path that fits the field's 68 columns is shown whole, combining characters included, and
// stays whole when the pane is drawn again.
TEST(OptionsForm, PathWithCombiningCharactersIsShownWhole) {
    temp_tree t;
    // As many accented letters as fill the field to its last column: the path's bytes are far
    // more than 68, its columns exactly 68.
    const int letters = 68 - static_cast<int>(t.root().size()) - 1;
    ASSERT_GE(letters, 10) << "TMPDIR too long for this test";
    std::string name;
    for (int i = 0; i < letters; ++i)
        name += "e\xcc\x81";  // "e" and U+0301 COMBINING ACUTE ACCENT: one column
    const int cols = 68;
    ASSERT_TRUE(t.dir(name));
    screen s;
    run_options o;
    o.cwd = t.root();
    ASSERT_TRUE(s.start({t / name}, 24, 80, o)) << s.error() << "\n" << s.dump();
    EXPECT_EQ(s.row_trimmed(2), path_row("Src", t / name, cols)) << s.dump();
    ASSERT_TRUE(s.keys("H Space")) << s.dump();  // help and back: the pane is drawn again
    EXPECT_EQ(s.row_trimmed(2), path_row("Src", t / name, cols)) << s.dump();
    EXPECT_EQ(s.cursor(), cb_srcdir_at);
}

// The file's Src and Dst are taken unless the command line names that one as a directory: an
// argument that is a directory is what the user asked for now. A path that was named, as an
// argument or else in the file, and is not a directory is said at start-up with the one used in
// its place. Arguments and file values that are not directories are relative to the start
// directory here, so that every notice fits its line whole.
TEST(Settings, FileValuesAndTheCommandLine) {
    temp_tree t;
    for (const char *d : {"start", "file_src", "file_dst", "arg_src", "arg_dst", "a=b"})
        ASSERT_TRUE(t.dir(d));
    ASSERT_TRUE(t.write("plain", ""));
    const std::string start = t / "start";
    const std::string whole = settings_text(t / "file_src", t / "file_dst");
    const std::string stale = settings_text("../nowhere", "../plain");
    const std::vector<std::string> dir_args = {t / "arg_src", t / "arg_dst"};
    auto notice = [](const char *which, const std::string &named, const std::string &used) {
        return std::string(which) + " " + named + " is not a directory: using " + used;
    };
    struct {
        const char *name;
        std::vector<std::string> args;
        std::string file;
        std::string src, dst;
        const char *buttons;  // the characters of the Src and Dst buttons
        std::vector<std::string> notices;
    } cases[] = {
        {"whole file, no arguments", {}, whole, t / "file_src", t / "file_dst", "++", {}},
        {"arguments that are directories are kept", dir_args, whole, t / "arg_src", t / "arg_dst",
         "++", {}},
        // The file's values are not in use: nothing is said of them.
        {"arguments that are directories, file values that are not", dir_args, stale,
         t / "arg_src", t / "arg_dst", "++", {}},
        // An argument that is missing or not a directory leaves the file's value, which the
        // notice names.
        {"Dst argument missing", {t / "arg_src", "../nowhere"}, whole, t / "arg_src",
         t / "file_dst", "++", {notice("Dst", "../nowhere", t / "file_dst")}},
        {"Src argument a file", {"../plain"}, whole, t / "file_src", t / "file_dst", "++",
         {notice("Src", "../plain", t / "file_src")}},
        // Neither the argument nor the file's value: the argument is what the user asked for.
        {"arguments and file values that are not directories", {"../plain", "../gone"}, stale,
         start, start, "++",
         {notice("Src", "../plain", start), notice("Dst", "../gone", start)}},
        // The file ends after Src: Dst stays as the command line left it, its button empty.
        {"short file", {}, "cb_srcdir=+\ntxt_srcdir=" + t / "file_src" + "\n", t / "file_src", start,
         "+ ", {}},
        // A line without "=" leaves the path as it was.
        {"no =", {},
         "cb_srcdir=+\n" + t / "file_src" + "\ncb_dstdir=+\ntxt_dstdir=" + t / "file_dst" + "\n",
         start, t / "file_dst", "++", {}},
        // Empty and non-directory values give the start directory; an empty one names nothing.
        {"empty and file", {}, settings_text("", "../plain"), start, start, "++",
         {notice("Dst", "../plain", start)}},
        {"missing", {}, settings_text("../nowhere", t / "file_dst"), start, t / "file_dst", "++",
         {notice("Src", "../nowhere", start)}},
        {"empty file", dir_args, "", t / "arg_src", t / "arg_dst", "  ", {}},
        // The keys are not compared; an "=" inside a value belongs to it.
        {"keys ignored", {}, "cb_subdirs=*\ny=" + t / "a=b" + "\nz=+\n=" + t / "file_dst" + "\n",
         t / "a=b", t / "file_dst", "*+", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        temp_tree home;
        ASSERT_TRUE(home.write(".brindel.cfg", c.file));
        screen s;
        run_options o;
        o.cwd = start;
        o.home = home.root();
        ASSERT_TRUE(s.start(c.args, 24, 80, o)) << s.error() << "\n" << s.dump();
        // The paths in use stand beside the notices already.
        EXPECT_EQ(s.row_trimmed(2), "│ [" + std::string(1, c.buttons[0]) +
                                        path_row("Src", c.src).substr(6))
            << s.dump();
        EXPECT_EQ(s.row_trimmed(3), "│ [" + std::string(1, c.buttons[1]) +
                                        path_row("Dst", c.dst).substr(6))
            << s.dump();
        ASSERT_TRUE(answer_notices(s, c.notices));
        EXPECT_EQ(s.cursor(), cb_srcdir_at);
        ASSERT_TRUE(quit(s)) << s.dump();
    }
}

// Relative Src and Dst are saved joined to the start directory, so that they name the same
// directories at a start from elsewhere; while the program runs, the fields show them as given.
TEST(Settings, RelativePathsAreSavedFromTheStartDirectory) {
    temp_tree t;
    ASSERT_TRUE(t.dir("p/src/sub") && t.dir("p/dst") && t.dir("q"));
    screen s;
    run_options o;
    o.cwd = t / "p";
    ASSERT_TRUE(s.start({"./src//sub", "../p/dst"}, 24, 80, o)) << s.error() << "\n" << s.dump();
    EXPECT_EQ(s.row_trimmed(2), path_row("Src", "./src//sub")) << s.dump();
    EXPECT_EQ(s.row_trimmed(3), path_row("Dst", "../p/dst")) << s.dump();
    ASSERT_TRUE(quit(s)) << s.dump();
    EXPECT_EQ(saved(s), settings_text(t / "p/src/sub", t / "p/../p/dst"));

    // Started from elsewhere without arguments, the same directories come back.
    screen again;
    o.cwd = t / "q";
    o.home = s.home();
    ASSERT_TRUE(again.start({}, 24, 80, o)) << again.error() << "\n" << again.dump();
    EXPECT_EQ(again.row_trimmed(2), path_row("Src", t / "p/src/sub")) << again.dump();
    EXPECT_EQ(again.row_trimmed(3), path_row("Dst", t / "p/../p/dst")) << again.dump();
    ASSERT_TRUE(quit(again)) << again.dump();
}

TEST(Settings, ReadBackAsWritten) {
    temp_tree t;
    ASSERT_TRUE(t.dir("src"));
    ASSERT_TRUE(t.dir("dst"));
    temp_tree home;
    const std::string cfg = home / ".brindel.cfg";
    struct {
        const char *name;
        std::string file;
        const char *shown;  // the six visited fields, in field order
        std::string rewritten;
    } cases[] = {
        {"as written", settings_text(t / "src", t / "dst", "*", "", "*", "*"), "++* **",
         settings_text(t / "src", t / "dst", "*", "", "*", "*")},
        // Carriage returns are skipped; a last line without a line feed still counts.
        {"CRLF, no final LF",
         "cb_srcdir=+\r\ntxt_srcdir=" + t / "src" + "\r\ncb_dstdir=+\r\ntxt_dstdir=" + t / "dst" +
             "\r\ncb_subdirs=\r\ncb_inc_all=*\r\ncb_keep_attr=\r\ncb_backup=*",
         "++ * *", settings_text(t / "src", t / "dst", "", "*", "", "*")},
        // Only the first character of a check box stays; any other than "*" counts as clear
        // and is shown as it is.
        {"odd values", settings_text(t / "src", t / "dst", "**", "x", " *", "-"), "++*x -",
         settings_text(t / "src", t / "dst", "*", "x", "", "-")},
        // Blank lines empty their fields, the buttons included.
        {"blank lines", "\n\n\n\n=*\n", "  *   ",
         "cb_srcdir=\ntxt_srcdir=" + t.root() + "\ncb_dstdir=\ntxt_dstdir=" + t.root() +
             "\ncb_subdirs=*\ncb_inc_all=\ncb_keep_attr=\ncb_backup=\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(home.write(".brindel.cfg", c.file));
        screen s;
        run_options o;
        o.cwd = t.root();
        o.home = home.root();
        ASSERT_TRUE(s.start({}, 24, 80, o)) << s.error() << "\n" << s.dump();
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(cell(s, visit_order[i]), std::string(1, c.shown[i])) << i << "\n" << s.dump();
        ASSERT_TRUE(quit(s)) << s.dump();
        std::string bytes;
        ASSERT_TRUE(read_file(cfg, bytes));
        EXPECT_EQ(bytes, c.rewritten);
    }
}

// A check box showing a character other than "*" counts as clear: the first Space clears it
// to a blank, the second sets it.
TEST(Settings, OddCheckBoxValueIsClearedFirst) {
    temp_tree t;
    screen s;
    run_options o;
    o.cwd = t.root();
    temp_tree home;
    ASSERT_TRUE(home.write(".brindel.cfg", settings_text(t.root(), t.root(), "x", "", "", "")));
    o.home = home.root();
    ASSERT_TRUE(s.start({}, 24, 80, o)) << s.error() << "\n" << s.dump();
    ASSERT_TRUE(s.keys("Tab Tab")) << s.dump();
    EXPECT_EQ(cell(s, cb_subdirs_at), "x");
    ASSERT_TRUE(s.key("Space")) << s.dump();
    EXPECT_EQ(cell(s, cb_subdirs_at), " ") << s.dump();
    ASSERT_TRUE(s.key("Space")) << s.dump();
    EXPECT_EQ(cell(s, cb_subdirs_at), "*") << s.dump();
    EXPECT_EQ(s.cursor(), cb_subdirs_at);
    ASSERT_TRUE(quit(s)) << s.dump();
    std::string bytes;
    ASSERT_TRUE(read_file(home / ".brindel.cfg", bytes));
    EXPECT_EQ(bytes, settings_text(t.root(), t.root(), "*"));
}

// Without HOME, or with an empty one, no settings file is read or written anywhere.
TEST(Settings, NoHomeNoFile) {
    temp_tree t;
    ASSERT_TRUE(t.dir("work"));
    struct stat st;
    ASSERT_NE(stat("/.brindel.cfg", &st), 0) << "a /.brindel.cfg is in the way";
    for (bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "HOME empty" : "HOME unset");
        screen s;
        run_options o;
        o.cwd = t / "work";
        o.home_unset = true;
        if (empty)
            o.extra_env = {"HOME="};
        ASSERT_TRUE(s.start({}, 24, 80, o)) << s.error() << "\n" << s.dump();
        EXPECT_EQ(s.row_trimmed(2), path_row("Src", t / "work")) << s.dump();
        ASSERT_TRUE(s.keys("Tab Tab Space")) << s.dump();
        ASSERT_TRUE(quit(s)) << s.dump();
        EXPECT_NE(stat("/.brindel.cfg", &st), 0);
        EXPECT_NE(stat((t / "work/.brindel.cfg").c_str(), &st), 0);
        EXPECT_NE(stat((t / "work/(null)").c_str(), &st), 0);
    }
}

// A FIFO in place of the settings file neither holds up the start nor takes the settings: the
// defaults apply and the FIFO is left as it is.
TEST(Settings, FifoInPlaceOfTheFileIsPassedOver) {
    temp_tree t;
    temp_tree home;
    const std::string cfg = home / ".brindel.cfg";
    ASSERT_EQ(mkfifo(cfg.c_str(), 0644), 0);
    screen s;
    run_options o;
    o.cwd = t.root();
    o.home = home.root();
    ASSERT_TRUE(s.start({}, 24, 80, o)) << s.error() << "\n" << s.dump();
    EXPECT_EQ(s.row_trimmed(2), path_row("Src", t.root())) << s.dump();
    EXPECT_EQ(s.row_trimmed(3), path_row("Dst", t.root())) << s.dump();
    ASSERT_TRUE(quit(s)) << s.dump();
    struct stat st;
    ASSERT_EQ(stat(cfg.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// F12 rewrites the file even when nothing changed, as the program writes it: eight lines,
// trailing white space of every value removed.
TEST(Settings, RewrittenWhenNothingChanged) {
    temp_tree t;
    const std::string blank_end = t / "ends in blanks  ";
    ASSERT_TRUE(t.dir("ends in blanks  "));
    temp_tree home;
    const std::string cfg = home / ".brindel.cfg";
    ASSERT_TRUE(home.write(".brindel.cfg",
                           settings_text(blank_end, t.root(), "* ", "", "", "") + "extra line\n",
                           1000000000));
    screen s;
    run_options o;
    o.cwd = "/";
    o.home = home.root();
    ASSERT_TRUE(s.start({}, 24, 80, o)) << s.error() << "\n" << s.dump();
    EXPECT_EQ(s.row_trimmed(2), path_row("Src", blank_end)) << s.dump();
    ASSERT_TRUE(quit(s)) << s.dump();
    struct stat st;
    ASSERT_EQ(stat(cfg.c_str(), &st), 0);
    EXPECT_GT(st.st_mtime, 1000000000);
    std::string bytes;
    ASSERT_TRUE(read_file(cfg, bytes));
    EXPECT_EQ(bytes, settings_text(t / "ends in blanks", t.root(), "*"));
}

// F12 where the new settings cannot be written whole: the program ends as usual, the old file
// stays byte for byte, no partial file is left beside it and the terminal is given back.
void quit_with_write_failing(const std::string &home, const run_options &base,
                             const std::vector<std::string> &args) {
    temp_tree t;
    const std::string cfg = home + "/.brindel.cfg";
    const std::string old = settings_text(t.root(), t.root(), "*", "", "*", "");
    ASSERT_TRUE(tree_at(home).write(".brindel.cfg", old));
    const std::set<std::string> names = name_set(home);
    screen s;
    run_options o = base;
    o.cwd = t.root();
    o.home = home;
    ASSERT_TRUE(s.start(args, 24, 80, o)) << s.error() << "\n" << s.dump();
    ASSERT_TRUE(s.keys("Tab Tab Tab Space")) << s.dump();  // cb_inc_all set: the file would change
    ASSERT_TRUE(s.key("F12")) << s.dump();
    EXPECT_EQ(s.wait_exit(), 0) << s.dump();
    EXPECT_TRUE(terminal_restored(s));
    std::string bytes;
    ASSERT_TRUE(read_file(cfg, bytes));
    EXPECT_EQ(bytes, old);
    EXPECT_EQ(name_set(home), names);
}

TEST(Settings, FileSizeLimitKeepsTheOldFile) {
    temp_tree home;
    run_options o;
    o.program = "prlimit";
    quit_with_write_failing(home.root(), o, {"--fsize=0", BRINDEL_BINARY});
}

TEST(Settings, FullFileSystemKeepsTheOldFile) {
    temp_tree dir;
    small_tmpfs fs(dir.root());
    if (!fs.mounted())
        GTEST_SKIP() << fs.why();
    // Everything but the settings file's own page is taken.
    ASSERT_TRUE(dir.write(".brindel.cfg", "x"));
    int fd = open((fs.path() + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    close(fd);
    ASSERT_EQ(unlink((fs.path() + "/.brindel.cfg").c_str()), 0);
    ASSERT_TRUE(dir.write(".brindel.cfg", "y"));  // its page back, and no more
    quit_with_write_failing(fs.path(), run_options(), {});
}

// A settings file kept elsewhere behind a symbolic link (as dotfile managers keep it): F12
// writes the new lines into the link's target and the link stays.
TEST(Settings, LinkedFileStaysALink) {
    temp_tree t;
    temp_tree home;
    ASSERT_TRUE(home.dir("dotfiles"));
    ASSERT_TRUE(home.write("dotfiles/brindel.cfg", settings_text(t.root(), t.root())));
    ASSERT_EQ(symlink("dotfiles/brindel.cfg", (home / ".brindel.cfg").c_str()), 0);
    screen s;
    run_options o;
    o.cwd = t.root();
    o.home = home.root();
    ASSERT_TRUE(s.start({}, 24, 80, o)) << s.error() << "\n" << s.dump();
    ASSERT_TRUE(s.keys("Tab Tab Space")) << s.dump();
    ASSERT_TRUE(quit(s)) << s.dump();

    char target[256];
    ssize_t n = readlink((home / ".brindel.cfg").c_str(), target, sizeof target);
    ASSERT_GT(n, 0) << "no longer a link";
    EXPECT_EQ(std::string(target, static_cast<size_t>(n)), "dotfiles/brindel.cfg");
    std::string bytes;
    ASSERT_TRUE(read_file(home / "dotfiles/brindel.cfg", bytes));
    EXPECT_EQ(bytes, settings_text(t.root(), t.root(), "*"));
    EXPECT_EQ(names_in(home / "dotfiles"), std::vector<std::string>{"brindel.cfg"});
    EXPECT_EQ(name_set(home.root()), (std::set<std::string>{".brindel.cfg", "dotfiles"}));
}

// A settings file the user may not write stays as it is, although the directory would let a new
// file take its place.
TEST(Settings, ReadOnlyFileIsLeftAlone) {
    temp_tree t;
    temp_tree home;
    const std::string cfg = home / ".brindel.cfg";
    const std::string old = settings_text(t.root(), t.root(), "*");
    ASSERT_TRUE(home.write(".brindel.cfg", old));
    ASSERT_EQ(chmod(cfg.c_str(), 0444), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(home.root().c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown(cfg.c_str(), 65534, 65534), 0);
    }
    screen s;
    run_options o;
    o.cwd = "/";
    o.home = home.root();
    o.unprivileged = true;
    ASSERT_TRUE(s.start({}, 24, 80, o)) << s.error() << "\n" << s.dump();
    ASSERT_TRUE(s.keys("Tab Tab Space")) << s.dump();
    ASSERT_TRUE(quit(s)) << s.dump();
    std::string bytes;
    ASSERT_TRUE(read_file(cfg, bytes));
    EXPECT_EQ(bytes, old);
    EXPECT_EQ(names_in(home.root()), std::vector<std::string>{".brindel.cfg"});
}

}  // namespace
