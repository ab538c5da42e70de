// The terminal survives: input that ends, hang-up and quit signals, and a stop with Ctrl-Z.
#include "fixtures.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Processor time (user and system) the process has used, in clock ticks; -1 when unreadable.
long cpu_ticks(pid_t pid) {
    std::string st;
    if (!read_file("/proc/" + std::to_string(pid) + "/stat", st))
        return -1;
    size_t k = st.rfind(')');  // the command name in parentheses may hold anything
    if (k == std::string::npos)
        return -1;
    // Fields after the name, from the state (field 3): utime and stime are fields 14 and 15.
    std::vector<std::string> fields;
    size_t at = k + 2;
    while (at < st.size() && fields.size() < 13) {
        size_t end = st.find(' ', at);
        fields.push_back(st.substr(at, end - at));
        at = end == std::string::npos ? st.size() : end + 1;
    }
    if (fields.size() < 13)
        return -1;
    return std::stol(fields[11]) + std::stol(fields[12]);
}

// A terminal left non-blocking: the idle program waits for a key instead of reading again and
// again, and the flag is back when it ends. A program that polls uses a whole processor; this
// one, waiting, uses a few ticks at most over the same time.
TEST(Terminal, NonBlockingTerminalIsWaitedOn) {
    temp_tree t;
    screen s;
    run_options o;
    o.cwd = t.root();
    o.stdin_nonblocking = true;
    ASSERT_TRUE(s.start({}, 24, 80, o)) << s.error() << "\n" << s.dump();
    EXPECT_EQ(s.terminal_file_flags() & O_NONBLOCK, 0);

    const long ticks_per_second = sysconf(_SC_CLK_TCK);
    const long before = cpu_ticks(s.pid());
    ASSERT_GE(before, 0);
    struct timespec wait = {1, 0};  // the span over which processor time is measured
    while (nanosleep(&wait, &wait) != 0) {
    }
    const long used = cpu_ticks(s.pid()) - before;
    // A tenth of the time: a busy loop gets far more even on a crowded machine.
    EXPECT_LT(used, ticks_per_second / 10) << used << " ticks in one second";

    ASSERT_TRUE(s.keys("Tab Tab Space")) << s.dump();  // still reads keys as typed
    EXPECT_NE(s.row(4).find("[*] Check All Subdirectories"), std::string::npos) << s.dump();
    ASSERT_TRUE(s.key("F12")) << s.dump();
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_NE(s.terminal_file_flags() & O_NONBLOCK, 0);
    EXPECT_TRUE(terminal_restored(s));
}

// Standard input at its end from the start: the program ends at once with status 1, the
// terminal as it was, no settings written.
TEST(Terminal, InputAtEndOfFileEndsTheProgram) {
    temp_tree t;
    screen s;
    run_options o;
    o.cwd = t.root();
    o.stdin_null = true;
    o.wait_ready = false;
    ASSERT_TRUE(s.start({}, 24, 80, o)) << s.error();
    EXPECT_EQ(s.wait_exit(), 1) << s.dump();
    EXPECT_TRUE(s.exit_screen.taken);
    EXPECT_TRUE(terminal_restored(s));
    EXPECT_FALSE(has_settings_file(s));
}

// A hang-up with SIGHUP ignored: the input ends, and so does the program.
TEST(Terminal, HangUpWithSighupIgnoredEndsTheProgram) {
    temp_tree t;
    screen s;
    run_options o;
    o.cwd = t.root();
    o.ignored_signals = {SIGHUP};
    ASSERT_TRUE(s.start({}, 24, 80, o)) << s.error() << "\n" << s.dump();
    ASSERT_TRUE(s.keys("Tab Tab Space")) << s.dump();
    s.hang_up();
    EXPECT_EQ(s.wait_exit(20000), 1);  // returns as soon as it ends; a loaded machine may be slow
    EXPECT_FALSE(has_settings_file(s));
}

// The hang-up, quit, termination and interrupt signals end the screen, write no settings and
// end the program by that signal.
TEST(Terminal, HangUpAndQuitSignalsRestoreTheTerminal) {
    for (int sig : {SIGHUP, SIGQUIT, SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        temp_tree t;
        screen s;
        run_options o;
        o.cwd = t.root();
        ASSERT_TRUE(s.start({}, 24, 80, o)) << s.error() << "\n" << s.dump();
        ASSERT_TRUE(s.keys("Tab Tab Space")) << s.dump();
        ASSERT_TRUE(s.send_signal(sig));
        EXPECT_EQ(s.wait_exit(), 128 + sig) << s.dump();
        EXPECT_TRUE(s.exit_screen.taken);
        EXPECT_TRUE(terminal_restored(s));
        EXPECT_FALSE(has_settings_file(s));
    }
}

// After Ctrl-Z and a resume, cursor keys typed are read as typed: the terminal is back in the
// cursor-key mode the key reader knows before the first key comes.
TEST(Terminal, KeysAfterCtrlZAndResumeAreReadAsTyped) {
    temp_tree t;
    ASSERT_TRUE(t.dir("src") && t.dir("dst"));
    for (const char *name : {"a", "b", "c", "d", "e"})
        ASSERT_TRUE(t.write("src/" + std::string(name), name));
    screen s;
    run_options o;
    o.cwd = t.root();
    o.keys_follow_mode = true;  // as a real terminal sends them
    ASSERT_TRUE(open_report(s, "src", "dst", false, 24, o));
    ASSERT_EQ(s.cursor(), std::make_pair(8, 1)) << s.dump();

    s.send("\x1a");
    ASSERT_TRUE(s.wait_stopped()) << s.dump();
    EXPECT_TRUE(terminal_restored(s));  // while stopped, the shell has a usable terminal
    ASSERT_TRUE(s.resume()) << s.dump();
    EXPECT_EQ(s.row_trimmed(23), report_prompt) << s.dump();

    ASSERT_TRUE(s.keys("Down Down Down")) << s.dump();
    EXPECT_EQ(s.cursor(), std::make_pair(11, 1)) << s.dump();
    EXPECT_EQ(s.row_trimmed(2), boxed(" d")) << s.dump();  // the information pane follows
    ASSERT_TRUE(s.key("F12")) << s.dump();
    ASSERT_TRUE(s.key("F12")) << s.dump();
    EXPECT_EQ(s.wait_exit(), 0);
}

}  // namespace
