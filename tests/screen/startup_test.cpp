// Start-up, the screen layout, the size test, the command line and the way out through F12.
#include "fixtures.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

const char prompt[] = " H=Help  Space=SetOption  F6=SwitchSrcDst  F7=Report  F12=Exit";
const char title[] = " Brindel v0.3 - Simple Directory Compare and File Copy Utility";

std::string repeat(const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// A row of a bordered window of `cols` columns: the border, the text (taking `width` columns)
// and blanks up to the right border.
std::string boxed_row(const std::string &text, int width, int cols) {
    return "│" + text + std::string(cols - 2 - width, ' ') + "│";
}

std::string path_row(const char *label, const std::string &path, int cols = 80) {
    std::string text = std::string(" [+] ") + label + ": " + path;
    return boxed_row(text, static_cast<int>(text.size()), cols);
}

// The whole start screen, as the harness gives it (rows right-trimmed), with Src and Dst both
// `dir` (ASCII) and nothing set.
std::string start_screen(const std::string &dir, int rows, int cols) {
    const std::string row4 =
        " [ ] Check All Subdirectories           [ ] Include Hidden Files In Report";
    const std::string row5 =
        " [ ] Preserve File Attributes           [ ] Make Backups Of Existing Files";
    std::vector<std::string> lines = {
        title,
        "┌ Options " + repeat("─", cols - 11) + "┐",
        path_row("Src", dir, cols),
        path_row("Dst", dir, cols),
        boxed_row(row4, static_cast<int>(row4.size()), cols),
        boxed_row(row5, static_cast<int>(row5.size()), cols),
        "└" + repeat("─", cols - 2) + "┘",
        "┌" + repeat("─", cols - 2) + "┐",
    };
    for (int r = 8; r < rows - 2; ++r)
        lines.push_back(boxed_row("", 0, cols));
    lines.push_back("└" + repeat("─", cols - 2) + "┘");
    lines.push_back(prompt);
    std::string out;
    for (const std::string &l : lines)
        out += (out.empty() ? "" : "\n") + l;
    return out;
}

struct file_state {
    bool exists = false;
    std::string bytes;
    struct timespec mtime = {0, 0};
};

file_state state_of(const std::string &path) {
    file_state f;
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return f;
    f.exists = true;
    f.mtime = st.st_mtim;
    read_file(path, f.bytes);
    return f;
}

bool same(const file_state &a, const file_state &b) {
    return a.exists == b.exists && a.bytes == b.bytes && a.mtime.tv_sec == b.mtime.tv_sec &&
           a.mtime.tv_nsec == b.mtime.tv_nsec;
}

TEST(Startup, LayoutOfTheFirstScreenAndExit) {
    struct {
        int rows, cols;
    } sizes[] = {{24, 80}, {30, 100}};
    for (const auto &z : sizes) {
        SCOPED_TRACE(std::to_string(z.cols) + "x" + std::to_string(z.rows));
        temp_tree t;
        screen s;
        run_options o;
        o.cwd = t.root();
        ASSERT_TRUE(s.start({}, z.rows, z.cols, o)) << s.error() << "\n" << s.dump();
        EXPECT_EQ(s.text(), start_screen(t.root(), z.rows, z.cols)) << s.dump();
        EXPECT_EQ(s.cursor(), std::make_pair(2, 3)) << s.dump();
        EXPECT_EQ(s.before_screen().compare(0, 13, "Brindel v0.3 "), 0) << s.before_screen();
        // One banner line and nothing else before the screen.
        EXPECT_EQ(s.before_screen().find('\n'), s.before_screen().size() - 1) << s.before_screen();

        // Field contents are bold, the labels around them are not.
        EXPECT_TRUE(s.bold(2, 3));    // "+" of the Src button
        EXPECT_TRUE(s.bold(3, 3));    // "+" of the Dst button
        EXPECT_TRUE(s.bold(2, 11));   // first character of the Src path
        EXPECT_TRUE(s.bold(3, 11));
        EXPECT_FALSE(s.bold(2, 2));   // "["
        EXPECT_FALSE(s.bold(2, 4));   // "]"
        EXPECT_FALSE(s.bold(2, 6));   // "Src:"
        EXPECT_FALSE(s.bold(4, 6));   // "Check All ..."
        EXPECT_FALSE(s.bold(0, 2));   // title
        EXPECT_FALSE(s.bold(z.rows - 1, 1));  // prompt

        ASSERT_TRUE(s.key("F12")) << s.dump();
        EXPECT_EQ(s.wait_exit(), 0);
        ASSERT_TRUE(s.exit_screen.taken);
        EXPECT_EQ(s.exit_screen.row_trimmed(z.rows - 1), "") << s.exit_screen.text();
        // The rest of the exit screen is the start screen.
        EXPECT_EQ(s.exit_screen.row_trimmed(2), path_row("Src", t.root(), z.cols));
        EXPECT_EQ(s.exit_screen.row_trimmed(8), "│" + std::string(z.cols - 2, ' ') + "│")
            << s.exit_screen.text();
        EXPECT_EQ(s.after_screen(), "");
    }
}

// A terminal too small, of no known type or unable to address the cursor is refused with
// status 1 after the banner, and the settings are never opened: the file keeps its time and
// contents, and a FIFO without a writer in its place, which blocks whoever opens it, does not
// keep a refused start from ending. Too small, the screen was opened first and the message
// follows it; without a usable description no screen was ever drawn.
TEST(Startup, RefusedWithoutTouchingTheSettings) {
    struct refusal {
        const char *what;
        int rows, cols;
        bool term_unset;
        const char *term;  // "" gives xterm-256color
        bool fifo;         // the settings file is a FIFO
        bool drawn;        // the screen was opened before the refusal
        const char *message;
    };
    const refusal cases[] = {
        {"79 columns", 30, 79, false, "", false, true, "TermSize=79x30 (need 80x24 min.)\n"},
        {"23 rows", 23, 80, false, "", false, true, "TermSize=80x23 (need 80x24 min.)\n"},
        {"40x10", 10, 40, false, "", false, true, "TermSize=40x10 (need 80x24 min.)\n"},
        {"79 columns, FIFO", 30, 79, false, "", true, true, "TermSize=79x30 (need 80x24 min.)\n"},
        {"TERM unknown", 24, 80, false, "no-such-terminal-type", false, false,
         "Unknown terminal type 'no-such-terminal-type': no terminal description found\n"
         "TermSize=-1x-1 (need 80x24 min.)\n"},
        {"TERM=foo", 24, 80, false, "foo", false, false,
         "Unknown terminal type 'foo': no terminal description found\nTermSize=-1x-1 (need 80x24 min.)\n"},
        // The name is shown as literal text: the escape is not sent to the terminal.
        {"TERM with an escape", 24, 80, false, "x\x1b[31mred", false, false,
         "Unknown terminal type 'x^[[31mred': no terminal description found\n"
         "TermSize=-1x-1 (need 80x24 min.)\n"},
        {"TERM unset", 24, 80, true, "", false, false, "TermSize=-1x-1 (need 80x24 min.)\n"},
        {"TERM unset, FIFO", 24, 80, true, "", true, false, "TermSize=-1x-1 (need 80x24 min.)\n"},
        {"no cursor addressing", 24, 80, false, "dumb", false, false, "Terminal 'dumb' cannot address the cursor\n"},
    };
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.what);
        temp_tree home;
        const std::string cfg = home / ".brindel.cfg";
        if (c.fifo) {
            ASSERT_EQ(mkfifo(cfg.c_str(), 0644), 0);
        } else {
            ASSERT_TRUE(home.write(".brindel.cfg", "cb_srcdir=+\ntxt_srcdir=/\ncb_dstdir=+\ntxt_dstdir=/\n",
                                   1000000000));
        }
        // Reading a FIFO would block the test as well: only its type is checked.
        const file_state before = c.fifo ? file_state() : state_of(cfg);

        screen s;
        run_options o;
        o.home = home.root();
        o.wait_ready = false;
        o.term_unset = c.term_unset;
        o.term = c.term;
        ASSERT_TRUE(s.start({}, c.rows, c.cols, o)) << s.error();
        EXPECT_EQ(s.wait_exit(), 1) << s.raw();
        EXPECT_EQ(s.before_screen().compare(0, 13, "Brindel v0.3 "), 0) << s.before_screen();
        const std::string out = s.after_screen();
        if (c.drawn) {
            EXPECT_EQ(out, c.message) << s.raw();
        } else {
            // No screen: the output is the banner and the message.
            size_t nl = out.find('\n');
            ASSERT_NE(nl, std::string::npos) << out;
            EXPECT_EQ(out.substr(nl + 1), c.message) << out;
        }
        struct stat st;
        if (c.fifo)
            EXPECT_TRUE(lstat(cfg.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
        else
            EXPECT_TRUE(same(state_of(cfg), before));
    }
}

// "--help", "-h" and "--version" alone answer on standard output and end with 0: no screen, no
// settings file. Beside another argument they are paths like any other.
TEST(Startup, HelpAndVersionWithoutTheScreen) {
    struct info_case {
        const char *arg;
        bool help;
    };
    const info_case cases[] = {{"--help", true}, {"-h", true}, {"--version", false}};
    for (const info_case &c : cases) {
        SCOPED_TRACE(c.arg);
        temp_tree cwd;
        screen s;
        run_options o;
        o.cwd = cwd.root();
        o.wait_ready = false;
        ASSERT_TRUE(s.start({c.arg}, 24, 80, o)) << s.error();
        EXPECT_EQ(s.wait_exit(), 0) << s.raw();
        EXPECT_FALSE(s.modes().alternate_screen);
        EXPECT_EQ(s.raw().find("\x1b[?1049h"), std::string::npos) << s.raw();
        const std::string out = s.after_screen();
        if (c.help) {
            EXPECT_EQ(out.compare(0, 27, "Usage: brindel [SRC [DST]]\n"), 0) << out;
            EXPECT_NE(out.find("~/.brindel.cfg"), std::string::npos) << out;
            EXPECT_NE(out.find("man brindel"), std::string::npos) << out;
            EXPECT_EQ(out.back(), '\n');
        } else {
            EXPECT_EQ(out, "Brindel v0.3\n");
        }
        EXPECT_FALSE(has_settings_file(s));
    }
    // Not alone: the screen opens on them as paths (neither is a directory here).
    temp_tree cwd;
    screen s;
    run_options o;
    o.cwd = cwd.root();
    ASSERT_TRUE(s.start({"--help", "--version"}, 24, 80, o)) << s.error() << "\n" << s.dump();
    EXPECT_EQ(s.row_trimmed(2), path_row("Src", cwd.root())) << s.dump();
    ASSERT_TRUE(answer_notices(s, {"Src --help is not a directory: using " + cwd.root(),
                                   "Dst --version is not a directory: using " + cwd.root()}));
    ASSERT_TRUE(s.key("F12"));
    EXPECT_EQ(s.wait_exit(), 0);
}

// A directory of that name is Src, as it always was.
TEST(Startup, DirectoryNamedLikeAnOptionIsSrc) {
    for (const char *name : {"--help", "-h", "--version"}) {
        SCOPED_TRACE(name);
        temp_tree cwd;
        ASSERT_TRUE(cwd.dir(name));
        screen s;
        run_options o;
        o.cwd = cwd.root();
        ASSERT_TRUE(s.start({name}, 24, 80, o)) << s.error() << "\n" << s.dump();
        EXPECT_EQ(s.row_trimmed(2), path_row("Src", name)) << s.dump();
        EXPECT_EQ(s.row_trimmed(3), path_row("Dst", cwd.root())) << s.dump();
        ASSERT_TRUE(s.key("F12"));
        EXPECT_EQ(s.wait_exit(), 0);
    }
}

// Arguments that are not directories are replaced by the start directory, and each is said in a
// notice over the options, Src's first; one that is missing or empty names nothing. The
// arguments that are not directories are relative here, so that every notice fits its line.
TEST(Startup, SrcAndDstFromTheCommandLine) {
    temp_tree t;
    const std::string start = t / "start";
    ASSERT_TRUE(t.dir("start"));
    ASSERT_TRUE(t.dir("a"));
    ASSERT_TRUE(t.dir("b"));
    ASSERT_TRUE(t.dir("c"));
    ASSERT_TRUE(t.write("file", "x"));
    ASSERT_EQ(symlink((t / "a").c_str(), (t / "link").c_str()), 0);
    ASSERT_EQ(symlink((t / "file").c_str(), (t / "filelink").c_str()), 0);
    ASSERT_EQ(symlink((t / "nowhere").c_str(), (t / "dangling").c_str()), 0);
    auto replaced = [&start](const char *which, const std::string &named) {
        return std::string(which) + " " + named + " is not a directory: using " + start;
    };

    struct {
        std::vector<std::string> args;
        std::string src, dst;
        std::vector<std::string> notices;
    } cases[] = {
        {{}, start, start, {}},
        {{t / "a"}, t / "a", start, {}},
        {{t / "a", t / "b"}, t / "a", t / "b", {}},
        {{t / "a", t / "b", t / "c"}, t / "a", t / "b", {}},
        {{t / "a", t / "b", t / "c", "/nonexistent"}, t / "a", t / "b", {}},
        {{"../file", t / "b"}, start, t / "b", {replaced("Src", "../file")}},
        {{t / "a", "../file"}, t / "a", start, {replaced("Dst", "../file")}},
        {{"../missing", t / "b"}, start, t / "b", {replaced("Src", "../missing")}},
        {{"", t / "b"}, start, t / "b", {}},
        {{t / "link", t / "b"}, t / "link", t / "b", {}},
        {{"../filelink", "../dangling"}, start, start,
         {replaced("Src", "../filelink"), replaced("Dst", "../dangling")}},
        {{"..", "."}, "..", ".", {}},
    };
    for (const auto &c : cases) {
        std::string trace;
        for (const std::string &a : c.args)
            trace += "[" + a + "] ";
        SCOPED_TRACE(trace);
        screen s;
        run_options o;
        o.cwd = start;
        ASSERT_TRUE(s.start(c.args, 24, 80, o)) << s.error() << "\n" << s.dump();
        EXPECT_EQ(s.row_trimmed(2), path_row("Src", c.src)) << s.dump();
        EXPECT_EQ(s.row_trimmed(3), path_row("Dst", c.dst)) << s.dump();
        ASSERT_TRUE(answer_notices(s, c.notices));
        ASSERT_TRUE(s.key("F12")) << s.dump();
        EXPECT_EQ(s.wait_exit(), 0);
    }
}

// A mistyped Src (`brindel Picturs`) names itself in the notice over the start screen, and the
// key that answers the notice does nothing else, whichever it is: the screen after it is the
// start screen, on which each of these keys would act (a browser, help, a report, the way out,
// the next field) or, as the sequence of Home, leave a part of itself that would.
TEST(Startup, AMistypedSrcIsSaidAndTheKeyThatAnswersDoesNothingElse) {
    for (const char *key : {"Space", "Enter", "H", "Home", "F7", "F12", "Tab", "Esc", "x"}) {
        SCOPED_TRACE(key);
        temp_tree t;
        screen s;
        run_options o;
        o.cwd = t.root();
        o.extra_env = {"ESCDELAY=25"};
        ASSERT_TRUE(s.start({"Picturs"}, 24, 80, o)) << s.error() << "\n" << s.dump();
        EXPECT_EQ(s.row_trimmed(23), " Src Picturs is not a directory: using " + t.root()) << s.dump();
        const std::string with_notice = s.text();
        ASSERT_TRUE(s.key(key)) << s.dump();
        EXPECT_EQ(s.text(), start_screen(t.root(), 24, 80)) << s.dump();
        EXPECT_EQ(s.cursor(), std::make_pair(2, 3)) << s.dump();
        // The notice stood over the start screen.
        EXPECT_EQ(with_notice.substr(0, with_notice.rfind('\n')),
                  s.text().substr(0, s.text().rfind('\n')));
        ASSERT_TRUE(s.key("F12")) << s.dump();
        EXPECT_EQ(s.wait_exit(), 0);
    }
}

// Long paths in the notice are shortened in the middle, so that the start and the last component
// of each show: a path that needs less than half of the room the words leave stays whole and
// the other takes the rest; two long ones share it.
TEST(Startup, LongPathsInTheNoticeKeepTheirEnds) {
    temp_tree t;
    const std::string named = "/nonexistent/" + std::string(40, 'd') + "/Holiday Pictures";
    {
        // From "/", the start directory takes one column and the named path the other 47.
        screen s;
        run_options o;
        o.cwd = "/";
        ASSERT_TRUE(s.start({named}, 24, 80, o)) << s.error() << "\n" << s.dump();
        ASSERT_TRUE(answer_notices(
            s, {"Src " + named.substr(0, 27) + ".../Holiday Pictures is not a directory: using /"}));
        ASSERT_TRUE(s.key("F12"));
        EXPECT_EQ(s.wait_exit(), 0);
    }
    {
        // Both long: 24 columns each; the wide characters of the last component count two.
        const std::string used_rel = std::string(30, 'u') + "/\xe5\x86\x99\xe7\x9c\x9f";
        const std::string used = t / used_rel;
        ASSERT_TRUE(t.dir(used_rel));
        temp_tree home;
        ASSERT_TRUE(home.write(".brindel.cfg", settings_text(used, used)));
        screen s;
        run_options o;
        o.cwd = t.root();
        o.home = home.root();
        ASSERT_TRUE(s.start({named}, 24, 80, o)) << s.error() << "\n" << s.dump();
        // "/Holiday Pictures" takes 17 columns, leaving 4 of the path's start; the used path
        // ends in "/" and two wide characters (5 columns), leaving 16.
        ASSERT_TRUE(answer_notices(s, {"Src /non.../Holiday Pictures is not a directory: using " +
                                       used.substr(0, 16) + ".../\xe5\x86\x99\xe7\x9c\x9f"}));
        ASSERT_TRUE(s.key("F12"));
        EXPECT_EQ(s.wait_exit(), 0);
    }
    {
        // Whole on a wide terminal; made narrower while it waits, the notice is fitted again
        // rather than cut at the new edge.
        screen s;
        run_options o;
        o.cwd = "/";
        ASSERT_TRUE(s.start({named}, 24, 120, o)) << s.error() << "\n" << s.dump();
        ASSERT_EQ(s.row_trimmed(23), " Src " + named + " is not a directory: using /") << s.dump();
        ASSERT_TRUE(s.resize(24, 80)) << s.dump();
        ASSERT_TRUE(answer_notices(
            s, {"Src " + named.substr(0, 27) + ".../Holiday Pictures is not a directory: using /"}));
        ASSERT_TRUE(s.key("F12"));
        EXPECT_EQ(s.wait_exit(), 0);
    }
}

}  // namespace
