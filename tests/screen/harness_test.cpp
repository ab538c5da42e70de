// Tests of the screen harness itself, against small shell scripts instead of brindel.
#include "harness.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <termios.h>
#include <unistd.h>

namespace {

// For tests that change an option before starting; run_sh() falls back on the same options when it
// is given none.
run_options sh_options() {
    run_options o;
    o.program = "/bin/sh";
    return o;
}

bool run_sh(screen &s, const std::string &script, int rows = 24, int cols = 80,
            run_options o = sh_options()) {
    // Set on the function's own copy even when options are passed in, because a plain run_options
    // has an empty program and would start brindel instead of the shell.
    o.program = "/bin/sh";
    return s.start({"-c", script}, rows, cols, o);
}

std::string cwd() {
    char buf[4096];
    // A failing getcwd() returns null, which becomes an empty string here.
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

std::string hex(const std::string &bytes) {
    std::string out;
    char b[4];
    // The unsigned type matters for bytes from 0x80 up: a negative char would be widened to
    // ffffffe6 instead of e6 and no longer fit the two digits that b has room for.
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

// The final read keeps the shell blocked on its terminal, which is what start() waits for. Row 1
// fills 5 + 2 * 2 + 2 = 11 columns, so 30 - 11 blanks follow it.
TEST(Harness, TextBoldAndCursor) {
    screen s;
    ASSERT_TRUE(run_sh(s,
                       "printf 'plain \\033[1mbold\\033[0m end\\n'; "
                       "printf 'wide \\346\\227\\245\\346\\234\\254 x\\n'; "
                       "printf '\\033[5;10Hhere'; read x",
                       10, 30))
        << s.dump();
    EXPECT_EQ(s.row_trimmed(0), "plain bold end");
    // "plain " takes columns 0 to 5, so bold starts at 6 and ends at 9, and the blank after it is
    // already reset.
    EXPECT_FALSE(s.bold(0, 5));
    EXPECT_TRUE(s.bold(0, 6));
    EXPECT_TRUE(s.bold(0, 9));
    EXPECT_FALSE(s.bold(0, 10));
    // A wide character appears once and still takes two columns of the row.
    EXPECT_EQ(s.row(1), "wide \xe6\x97\xa5\xe6\x9c\xac x" + std::string(30 - 11, ' '));
    EXPECT_EQ(s.row(2), std::string(30, ' '));
    EXPECT_EQ(s.row_trimmed(4), "         here");
    // The escape sequence counts from 1 and the harness from 0: 5;10 is row 4, column 9, and the
    // four letters of "here" move the cursor on to column 13.
    EXPECT_EQ(s.cursor(), std::make_pair(4, 13));
    EXPECT_EQ(s.text(), "plain bold end\nwide \xe6\x97\xa5\xe6\x9c\xac x\n\n\n         here");
    // With a limit of 0 a condition that already holds must still succeed. The 20 ms waits below
    // have to run out, one of them because "here" is on row 4 and not on row 3.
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
        // Joins the names with blanks for a single keys() call, while expected gathers the bytes
        // of the same keys in the same order.
        all += all.empty() ? n : std::string(" ") + n;
        expected += b;
    }
    // Checks the first six keys, three bytes each, against literal values (1b4f41 is ESC O A for
    // Up). The comparison at the end uses key_bytes() on its expected side and would not notice a
    // wrong table.
    EXPECT_EQ(hex(expected.substr(0, 18)), "1b4f411b4f421b4f431b4f441b4f481b4f46");

    screen s;
    // Two digits a byte make a long line: 18 bytes for the first six keys and at least one for
    // each of the other 23 already give 82 digits. On 80 columns it would wrap and row 0 would
    // hold only part of it.
    ASSERT_TRUE(run_sh(s, hex_echo_script, 24, 300)) << s.dump();
    ASSERT_TRUE(s.keys(all)) << s.error() << "\n" << s.dump();
    // Ends the shell's read. The Enter among the keys cannot, since it sends a carriage return,
    // which raw mode passes on unchanged.
    s.send("\n");
    ASSERT_TRUE(s.wait_text(":end")) << s.dump();
    EXPECT_EQ(s.row_trimmed(0), "got:" + hex(expected) + ":end");
}

TEST(Harness, UnknownKeyIsRefused) {
    screen s;
    ASSERT_TRUE(run_sh(s, hex_echo_script)) << s.dump();
    // The valid name comes first, so this fails if keys are sent before the whole list has been
    // checked.
    EXPECT_FALSE(s.key("Down Nokey"));
    EXPECT_NE(s.error().find("Nokey"), std::string::npos) << s.error();
    // Nothing of a refused list is sent.
    ASSERT_TRUE(s.key("a Enter")) << s.dump();
    s.send("\n");
    ASSERT_TRUE(s.wait_text(":end")) << s.dump();
    // 61 is "a" and 0d is Enter; a Down that had slipped through would put 1b4f42 in front.
    EXPECT_EQ(s.row_trimmed(0), "got:610d:end");
}

// settle() must wait for the reaction to input, however long it takes, and for its output.
TEST(Harness, SettleWaitsForTheReaction) {
    screen s;
    // During the sleep the shell has taken the line but is not reading again, so a settle() that
    // looked only at consumed input or at a short silence would return before "got" appears.
    ASSERT_TRUE(run_sh(s, "while read l; do sleep 0.05; echo \"got $l\"; done")) << s.dump();
    for (const char *line : {"one", "two", "three"}) {
        s.send(std::string(line) + "\r");
        ASSERT_TRUE(s.settle()) << s.dump();
        EXPECT_NE(s.text().find(std::string("got ") + line), std::string::npos) << s.dump();
    }
    // Echo is left on, so each typed line shows above its answer.
    EXPECT_EQ(s.text(), "one\ngot one\ntwo\ngot two\nthree\ngot three");
}

// The terminal answers a cursor position query, so programs that ask do not hang.
TEST(Harness, TerminalQueriesAreAnswered) {
    screen s;
    // After "ab" the cursor is at row 1, column 3, counted from 1, so the answer is ESC [ 1 ; 3 R,
    // exactly the six bytes dd reads. Raw mode lets them through without a newline, and -echo
    // keeps them off the screen.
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
        // Most of these scripts exit without reading the terminal, which start() would otherwise
        // report as a failure.
        o.wait_ready = false;
        ASSERT_TRUE(run_sh(s, c.script, 24, 80, o)) << s.error();
        if (std::string(c.script).compare(0, 4, "read") == 0) {
            // Still blocked in read, so the wait runs out and gives -1; Enter then lets the script
            // go on to its exit.
            EXPECT_EQ(s.wait_exit(30), -1);
            EXPECT_FALSE(s.exited());
            ASSERT_TRUE(s.key("Enter")) << s.dump();
        }
        EXPECT_EQ(s.wait_exit(), c.status);
        EXPECT_TRUE(s.exited());
        // The status stays available after the child has been reaped, even with no time to wait.
        EXPECT_EQ(s.wait_exit(0), c.status);
    }
}

TEST(Harness, StartFailsWhenTheProgramDoesNotReadItsTerminal) {
    screen s;
    // start() fails because the shell exits before it settles, yet its status and output can still
    // be read.
    EXPECT_FALSE(run_sh(s, "echo gone; exit 4"));
    EXPECT_TRUE(s.exited());
    EXPECT_EQ(s.wait_exit(), 4);
    // Without a switch of screens this is all the output; the carriage return that the terminal
    // adds before the newline is removed.
    EXPECT_EQ(s.after_screen(), "gone\n");

    screen missing;
    run_options o;
    o.program = "/nonexistent/program";
    // Calls start() directly, since run_sh() would replace the program with the shell.
    EXPECT_FALSE(missing.start({}, 24, 80, o));
    EXPECT_NE(missing.error().find("/nonexistent/program"), std::string::npos) << missing.error();
}

TEST(Harness, AlternateScreenSnapshotAndSurroundingOutput) {
    screen s;
    // Each read holds the script at one stage: on the alternate screen, in the middle of the
    // switch back, and after it. Echo is off so that the Enters sent to move it on leave no trace
    // on the screen.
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

    // Releases only the first half of the switch back, ESC [ ? 10. No snapshot may be taken until
    // the 49l that follows the next Enter completes it.
    s.send("\r");
    ASSERT_TRUE(s.settle()) << s.dump();
    EXPECT_FALSE(s.exit_screen.taken);
    ASSERT_TRUE(s.key("Enter")) << s.dump();
    ASSERT_TRUE(s.exit_screen.taken);
    EXPECT_EQ(s.exit_screen.row_trimmed(0), "ALT screen");
    EXPECT_TRUE(s.exit_screen.bold(0, 0));
    EXPECT_TRUE(s.exit_screen.bold(0, 2));
    // Column 4 is the "s" of "screen", after the bold was reset; "ALT" covers columns 0 to 2.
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
    // The ${NAME-unset} form prints "unset" only for a variable that is missing, not for an empty
    // one, which tells an absent TERM or HOME from a blank one.
    const char *script =
        "printf '%s|%s|%s|%s|%s|%s|%s|%s\\n' \"${TERM-unset}\" \"${HOME-unset}\" \"$TZ\" "
        "\"$LANG\" \"$LC_ALL\" \"${FOO-unset}\" \"$(pwd)\" \"$(id -u)\"; read x";
    {
        screen s;
        // 200 columns leave room for the whole line, home and working directory included, on row
        // 0.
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
        // Switching to 65534 takes root; otherwise the program keeps the user running the tests.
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

// Line settings are read live and, after the exit, as the program left them; the modes follow
// the program's output.
TEST(Harness, LineSettingsAndOutputModes) {
    screen s;
    // "min 1" makes a read outside canonical mode block until a byte comes, so the shell can
    // settle. The later ?1;1049l turns off two modes in one sequence, which checks that each
    // parameter is taken into account.
    ASSERT_TRUE(run_sh(s,
                       "stty -echo -icanon min 1; printf '\\033[?1049h\\033[?1h\\033='; read x; "
                       "printf '\\033[?1;1049l'; read y; printf '\\033>'; stty echo; exit 0"))
        << s.dump();
    struct termios t;
    ASSERT_TRUE(s.line_settings(t));
    EXPECT_FALSE(t.c_lflag & ECHO);
    EXPECT_FALSE(t.c_lflag & ICANON);
    output_modes m = s.modes();
    EXPECT_TRUE(m.alternate_screen);
    EXPECT_TRUE(m.cursor_keys_app);
    EXPECT_TRUE(m.keypad_app);

    ASSERT_TRUE(s.key("Enter")) << s.dump();
    m = s.modes();
    EXPECT_FALSE(m.alternate_screen);
    EXPECT_FALSE(m.cursor_keys_app);
    // ESC > is written only after the second read, so the keypad mode outlasts the other two.
    EXPECT_TRUE(m.keypad_app);

    s.send("\r");
    EXPECT_EQ(s.wait_exit(), 0);
    ASSERT_TRUE(s.line_settings(t));
    EXPECT_TRUE(t.c_lflag & ECHO);
    EXPECT_FALSE(t.c_lflag & ICANON);  // left as the program set it
    EXPECT_FALSE(s.modes().keypad_app);
}

// With keys_follow_mode the cursor keys are sent as the terminal's cursor-key mode says.
TEST(Harness, KeysFollowTheCursorKeyMode) {
    for (bool app : {false, true}) {
        SCOPED_TRACE(app ? "application mode" : "normal mode");
        screen s;
        run_options o = sh_options();
        o.keys_follow_mode = true;
        // The mode is set ahead of the script's first read, so it is already known when start()
        // returns and the first key is chosen.
        std::string script = std::string(app ? "printf '\\033[?1h'; " : "") + hex_echo_script;
        ASSERT_TRUE(run_sh(s, script, 24, 80, o)) << s.dump();
        ASSERT_TRUE(s.keys("Up Home F1")) << s.dump();
        s.send("\n");
        ASSERT_TRUE(s.wait_text(":end")) << s.dump();
        // F1 is not a cursor key and is ESC O P in both cases; only Up and Home change between ESC
        // O and ESC [.
        EXPECT_EQ(s.row_trimmed(0), "got:" + hex(app ? "\x1bOA\x1bOH\x1bOP" : "\x1b[A\x1b[H\x1bOP") +
                                        ":end");
    }
}

// Ctrl-Z stops the program as a job, resume() continues it, and it goes on reading.
TEST(Harness, StopAndResume) {
    screen s;
    ASSERT_TRUE(run_sh(s, "read x; echo \"got $x\"; read y")) << s.dump();
    // Being blocked in a read is not being stopped, so this runs into its limit.
    EXPECT_FALSE(s.wait_stopped(20));
    // The terminal turns this byte into SIGTSTP for the foreground process group; the shell never
    // reads it as input.
    s.send("\x1a");
    ASSERT_TRUE(s.wait_stopped()) << s.dump();
    EXPECT_FALSE(s.settle(50));
    ASSERT_TRUE(s.resume()) << s.dump();
    // The earlier stop must not be reported again once the program has been continued.
    EXPECT_FALSE(s.wait_stopped(20));
    s.send("abc\r");
    ASSERT_TRUE(s.wait_text("got abc")) << s.dump();
}

TEST(Harness, SignalsAndHangUp) {
    {
        screen s;
        ASSERT_TRUE(run_sh(s, "read x")) << s.dump();
        ASSERT_TRUE(s.send_signal(SIGQUIT));
        EXPECT_EQ(s.wait_exit(), 128 + SIGQUIT);
        // The program has been reaped by wait_exit(), so there is nothing left to signal.
        EXPECT_FALSE(s.send_signal(SIGTERM));
    }
    {
        // A hang-up reaches the program as SIGHUP from the session leader (the end of input
        // may come first: the loop keeps reading it).
        screen s;
        ASSERT_TRUE(run_sh(s, "while :; do read x; done")) << s.dump();
        s.hang_up();
        EXPECT_EQ(s.wait_exit(), 128 + SIGHUP);
    }
    {
        // With SIGHUP ignored the program reads the end of its input instead.
        screen s;
        run_options o = sh_options();
        o.ignored_signals = {SIGHUP};
        // Status 5 means that read failed at end of file; 4 would mean it had got a line, and 128
        // + SIGHUP that the signal was not ignored.
        ASSERT_TRUE(run_sh(s, "trap '' HUP; read x || exit 5; exit 4", 24, 80, o)) << s.dump();
        s.hang_up();
        EXPECT_EQ(s.wait_exit(), 5);
        struct termios t;
        EXPECT_FALSE(s.line_settings(t));
    }
}

TEST(Harness, StandardInputFromDevNull) {
    screen s;
    run_options o = sh_options();
    o.stdin_null = true;
    // A program reading /dev/null never blocks on its terminal, so start() would wait for a
    // settled screen that cannot come. Here read meets the end of file at once and the script
    // exits with 6.
    o.wait_ready = false;
    ASSERT_TRUE(run_sh(s, "[ -t 0 ] || echo 'in: not a terminal'; [ -t 1 ] && echo 'out: terminal'; "
                          "read x || exit 6",
                       24, 80, o))
        << s.error();
    EXPECT_EQ(s.wait_exit(), 6);
    EXPECT_EQ(s.after_screen(), "in: not a terminal\nout: terminal\n");
}

}  // namespace
