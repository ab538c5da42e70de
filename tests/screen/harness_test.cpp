// Tests of the screen harness itself, against small shell scripts instead of brindel.
#include "harness.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

namespace {

run_options sh_options() {
    run_options o;
    o.program = "/bin/sh";
    return o;
}

bool run_sh(screen &s, const std::string &script, int rows = 24, int cols = 80,
            run_options o = sh_options()) {
    o.program = "/bin/sh";
    return s.start({"-c", script}, rows, cols, o);
}

std::string cwd() {
    char buf[4096];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

std::string hex(const std::string &bytes) {
    std::string out;
    char b[4];
    for (unsigned char c : bytes) {
        snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

// In raw mode, without echo, the shell reads byte by byte up to a newline and prints what it got
// in hex on one line.
const char *hex_echo_script =
    "stty raw -echo; IFS= read -r x; stty sane; "
    "printf 'got:%s:end\\n' \"$(printf %s \"$x\" | od -An -tx1 | tr -d ' \\n')\"; read y";

TEST(Harness, TextBoldAndCursor) {
    screen s;
    ASSERT_TRUE(run_sh(s,
                       "printf 'plain \\033[1mbold\\033[0m end\\n'; "
                       "printf 'wide \\346\\227\\245\\346\\234\\254 x\\n'; "
                       "printf '\\033[5;10Hhere'; read x",
                       10, 30))
        << s.dump();
    EXPECT_EQ(s.row_trimmed(0), "plain bold end");
    EXPECT_FALSE(s.bold(0, 5));
    EXPECT_TRUE(s.bold(0, 6));
    EXPECT_TRUE(s.bold(0, 9));
    EXPECT_FALSE(s.bold(0, 10));
    // A wide character appears once and still takes two columns of the row.
    EXPECT_EQ(s.row(1), "wide \xe6\x97\xa5\xe6\x9c\xac x" + std::string(30 - 11, ' '));
    EXPECT_EQ(s.row(2), std::string(30, ' '));
    EXPECT_EQ(s.row_trimmed(4), "         here");
    EXPECT_EQ(s.cursor(), std::make_pair(4, 13));
    EXPECT_EQ(s.text(), "plain bold end\nwide \xe6\x97\xa5\xe6\x9c\xac x\n\n\n         here");
    EXPECT_TRUE(s.wait_text("bold end", 0));
    EXPECT_TRUE(s.wait_row(4, "here", 0));
    EXPECT_FALSE(s.wait_row(3, "here", 20));
    EXPECT_FALSE(s.wait_text("absent", 20));
}

TEST(Harness, KeysSendTerminalSequences) {
    const char *names[] = {"Up",  "Down", "Right", "Left", "Home", "End",  "PgUp", "PgDn",
                           "Ins", "Del",  "F1",    "F2",   "F3",   "F4",   "F5",   "F6",
                           "F7",  "F8",   "F9",    "F10",  "F11",  "F12",  "Tab",  "BTab",
                           "Esc", "Space", "Backspace", "Enter", "q"};
    std::string all, expected;
    for (const char *n : names) {
        std::string b;
        ASSERT_TRUE(screen::key_bytes(n, b)) << n;
        all += all.empty() ? n : std::string(" ") + n;
        expected += b;
    }
    EXPECT_EQ(hex(expected.substr(0, 18)), "1b4f411b4f421b4f431b4f441b4f481b4f46");

    screen s;
    ASSERT_TRUE(run_sh(s, hex_echo_script, 24, 300)) << s.dump();
    ASSERT_TRUE(s.keys(all)) << s.error() << "\n" << s.dump();
    s.send("\n");
    ASSERT_TRUE(s.wait_text(":end")) << s.dump();
    EXPECT_EQ(s.row_trimmed(0), "got:" + hex(expected) + ":end");
}

TEST(Harness, UnknownKeyIsRefused) {
    screen s;
    ASSERT_TRUE(run_sh(s, hex_echo_script)) << s.dump();
    EXPECT_FALSE(s.key("Down Nokey"));
    EXPECT_NE(s.error().find("Nokey"), std::string::npos) << s.error();
    // Nothing of a refused list is sent.
    ASSERT_TRUE(s.key("a Enter")) << s.dump();
    s.send("\n");
    ASSERT_TRUE(s.wait_text(":end")) << s.dump();
    EXPECT_EQ(s.row_trimmed(0), "got:610d:end");
}

// settle() must wait for the reaction to input, however long it takes, and for its output.
TEST(Harness, SettleWaitsForTheReaction) {
    screen s;
    ASSERT_TRUE(run_sh(s, "while read l; do sleep 0.05; echo \"got $l\"; done")) << s.dump();
    for (const char *line : {"one", "two", "three"}) {
        s.send(std::string(line) + "\r");
        ASSERT_TRUE(s.settle()) << s.dump();
        EXPECT_NE(s.text().find(std::string("got ") + line), std::string::npos) << s.dump();
    }
    EXPECT_EQ(s.text(), "one\ngot one\ntwo\ngot two\nthree\ngot three");
}

// The terminal answers a cursor position query, so programs that ask do not hang.
TEST(Harness, TerminalQueriesAreAnswered) {
    screen s;
    ASSERT_TRUE(run_sh(s,
                       "printf 'ab'; stty raw -echo; printf '\\033[6n'; "
                       "r=$(dd bs=1 count=6 2>/dev/null | od -An -tx1 | tr -d ' \\n'); "
                       "stty sane; printf '\\r\\nreply:%s\\n' \"$r\"; read x"))
        << s.dump();
    EXPECT_EQ(s.row_trimmed(1), "reply:" + hex("\x1b[1;3R")) << s.dump();
}

TEST(Harness, ExitStatus) {
    struct {
        const char *script;
        int status;
    } cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"kill -TERM $$", 128 + 15},
        {"read x; exit 7", 7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.script);
        screen s;
        run_options o = sh_options();
        o.wait_ready = false;
        ASSERT_TRUE(run_sh(s, c.script, 24, 80, o)) << s.error();
        if (std::string(c.script).compare(0, 4, "read") == 0) {
            EXPECT_EQ(s.wait_exit(30), -1);
            EXPECT_FALSE(s.exited());
            ASSERT_TRUE(s.key("Enter")) << s.dump();
        }
        EXPECT_EQ(s.wait_exit(), c.status);
        EXPECT_TRUE(s.exited());
        EXPECT_EQ(s.wait_exit(0), c.status);
    }
}

TEST(Harness, StartFailsWhenTheProgramDoesNotReadItsTerminal) {
    screen s;
    EXPECT_FALSE(run_sh(s, "echo gone; exit 4"));
    EXPECT_TRUE(s.exited());
    EXPECT_EQ(s.wait_exit(), 4);
    EXPECT_EQ(s.after_screen(), "gone\n");

    screen missing;
    run_options o;
    o.program = "/nonexistent/program";
    EXPECT_FALSE(missing.start({}, 24, 80, o));
    EXPECT_NE(missing.error().find("/nonexistent/program"), std::string::npos) << missing.error();
}

TEST(Harness, AlternateScreenSnapshotAndSurroundingOutput) {
    screen s;
    ASSERT_TRUE(run_sh(s,
                       "stty -echo; printf 'banner\\r\\n'; "
                       "printf '\\033[?1049h\\033[H\\033[1mALT\\033[0m screen\\033[3;5H'; read x; "
                       // the switch back arrives split over two writes with a read between
                       "printf '\\033[?10'; read y; printf '49l\\033[23;0;0tbye\\r\\n'; read z"))
        << s.dump();
    EXPECT_EQ(s.row_trimmed(0), "ALT screen");
    EXPECT_FALSE(s.exit_screen.taken);
    EXPECT_EQ(s.before_screen(), "banner\n");
    EXPECT_EQ(s.after_screen(), "");

    s.send("\r");
    ASSERT_TRUE(s.settle()) << s.dump();
    EXPECT_FALSE(s.exit_screen.taken);
    ASSERT_TRUE(s.key("Enter")) << s.dump();
    ASSERT_TRUE(s.exit_screen.taken);
    EXPECT_EQ(s.exit_screen.row_trimmed(0), "ALT screen");
    EXPECT_TRUE(s.exit_screen.bold(0, 0));
    EXPECT_TRUE(s.exit_screen.bold(0, 2));
    EXPECT_FALSE(s.exit_screen.bold(0, 4));
    EXPECT_EQ(s.exit_screen.cursor(), std::make_pair(2, 4));
    EXPECT_EQ(s.exit_screen.text(), "ALT screen");

    // Back on the normal screen, with the text from before the switch.
    EXPECT_EQ(s.row_trimmed(0), "banner");
    EXPECT_EQ(s.row_trimmed(1), "bye");
    EXPECT_EQ(s.before_screen(), "banner\n");
    EXPECT_EQ(s.after_screen(), "bye\n");
}

TEST(Harness, Environment) {
    const char *script =
        "printf '%s|%s|%s|%s|%s|%s|%s|%s\\n' \"${TERM-unset}\" \"${HOME-unset}\" \"$TZ\" "
        "\"$LANG\" \"$LC_ALL\" \"${FOO-unset}\" \"$(pwd)\" \"$(id -u)\"; read x";
    {
        screen s;
        ASSERT_TRUE(run_sh(s, script, 24, 200)) << s.dump();
        ASSERT_FALSE(s.home().empty());
        EXPECT_EQ(s.row_trimmed(0), "xterm-256color|" + s.home() + "|UTC|C.UTF-8|C.UTF-8|unset|" +
                                        cwd() + "|" + std::to_string(getuid()));
    }
    {
        screen s;
        run_options o;
        o.term = "vt100";
        o.home = "/somewhere";
        o.tz = "Europe/Paris";
        o.locale = "C";
        o.extra_env = {"FOO=bar baz"};
        o.cwd = "/";
        o.unprivileged = true;
        ASSERT_TRUE(run_sh(s, script, 24, 200, o)) << s.dump();
        const uid_t expected_uid = geteuid() == 0 ? 65534 : getuid();
        EXPECT_EQ(s.row_trimmed(0), "vt100|/somewhere|Europe/Paris|C|C|bar baz|/|" +
                                        std::to_string(expected_uid));
    }
    {
        screen s;
        run_options o;
        o.term_unset = true;
        o.home_unset = true;
        ASSERT_TRUE(run_sh(s, script, 24, 200, o)) << s.dump();
        EXPECT_EQ(s.home(), "");
        EXPECT_EQ(s.row_trimmed(0), "unset|unset|UTC|C.UTF-8|C.UTF-8|unset|" + cwd() + "|" +
                                        std::to_string(getuid()));
    }
}

}  // namespace
