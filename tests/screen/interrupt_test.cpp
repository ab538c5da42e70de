// Interrupts and faults from outside: Ctrl-C at any point leaves a usable terminal and writes
// no settings; an ending signal during a copy leaves no copy running and names what it cut; a settings file that cannot be written and a destination
// that fills up end in the program's own messages, never in a crash.
#include "common/tmpfs.h"
#include "fixtures.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string ctrl_c = "\x03";

// Polls for a condition that another process brings about, every few milliseconds, for at most
// `timeout_ms`.
template <class Condition>
bool eventually(Condition done, int timeout_ms = 5000) {
    for (int waited = 0; waited < timeout_ms; waited += 5) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// True when the process no longer runs (gone, or a zombie nobody has reaped yet).
bool not_running(pid_t pid) {
    std::string stat;
    if (!read_file("/proc/" + std::to_string(pid) + "/stat", stat))
        return true;
    size_t close_paren = stat.rfind(')');
    return close_paren != std::string::npos && stat.size() > close_paren + 2 &&
           stat[close_paren + 2] == 'Z';
}

// Ctrl-C ends the program by the interrupt; the terminal is back as a shell needs it and the
// settings file is not written.
::testing::AssertionResult interrupted_cleanly(screen &s) {
    int status = s.wait_exit();
    if (status != 128 + SIGINT)
        return ::testing::AssertionFailure() << "exit status " << status << "\n" << s.dump();
    if (!terminal_restored(s))
        return terminal_restored(s);
    if (has_settings_file(s))
        return ::testing::AssertionFailure() << "the settings file was written";
    return ::testing::AssertionSuccess();
}

TEST(Interrupt, CtrlCInTheOptions) {
    temp_tree t;
    screen s;
    run_options o;
    o.cwd = t.root();
    ASSERT_TRUE(s.start({}, 24, 80, o)) << s.error() << "\n" << s.dump();
    ASSERT_TRUE(s.keys("Tab Tab Space"));
    s.send(ctrl_c);
    EXPECT_TRUE(interrupted_cleanly(s));
}

// A scan of a large tree is interrupted while it shows its progress.
TEST(Interrupt, CtrlCDuringAScan) {
    temp_tree d;
    screen s;
    ASSERT_TRUE(scan_under_way(s, d));
    s.send(ctrl_c);
    EXPECT_TRUE(interrupted_cleanly(s));
    EXPECT_EQ(s.exit_screen.rows[23].find(" Checking "), 0u) << "the scan was over";
}

// Copies are ended by an ending signal while cp runs, as many at once as the program runs:
// Ctrl-C (which reaches every cp through the terminal too), SIGTERM or SIGHUP sent to the
// program alone. Once the program has ended by that signal no cp runs any more, and standard
// error names each item whose copy was cut and counts those never started.
TEST(Interrupt, EndingSignalDuringACopyEndsEveryCopy) {
    const struct {
        const char *name;
        int sig;
        bool from_terminal;
    } cases[] = {{"Ctrl-C", SIGINT, true}, {"SIGTERM", SIGTERM, false}, {"SIGHUP", SIGHUP, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        temp_tree d;
        d.dir("src");
        d.dir("dst");
        const int marked = 12;
        for (int i = 0; i < marked; ++i)
            d.write("src/file" + std::to_string(10 + i), "x", 1600000000);
        d.dir("bin");
        d.dir("pids");
        // A cp that says who it is and what it copies, then takes its time.
        ASSERT_TRUE(d.write("bin/cp", "#!/bin/sh\necho \"$3\" > \"$CP_PID_DIR/$$\"\n"
                                             "exec sleep 60\n"));
        ASSERT_EQ(chmod((d / "bin/cp").c_str(), 0755), 0);
        // The program runs one per processor it may use, at most 8.
        cpu_set_t cpus;
        ASSERT_EQ(sched_getaffinity(0, sizeof cpus, &cpus), 0);
        const size_t at_once = std::min<size_t>(8, static_cast<size_t>(CPU_COUNT(&cpus)));
        run_options o;
        o.extra_env = {"PATH=" + (d / "bin") + ":/usr/bin:/bin", "CP_PID_DIR=" + (d / "pids")};
        screen s;
        ASSERT_TRUE(open_report(s, d / "src", d / "dst", false, 24, o));
        ASSERT_TRUE(s.keys("A F8"));
        s.send("y");
        std::vector<pid_t> cp_pids;
        ASSERT_TRUE(eventually([&] {
            cp_pids.clear();
            for (const std::string &name : names_in(d / "pids")) {
                std::string dst;
                if (read_file(d / ("pids/" + name), dst) && !dst.empty())
                    cp_pids.push_back(static_cast<pid_t>(std::stol(name)));
            }
            return cp_pids.size() >= at_once;
        })) << s.dump();
        ASSERT_EQ(cp_pids.size(), at_once);
        std::vector<std::string> running;
        for (pid_t p : cp_pids) {
            ASSERT_FALSE(not_running(p));
            std::string dst;
            read_file(d / ("pids/" + std::to_string(p)), dst);
            running.push_back(dst.substr(dst.rfind('/') + 1, dst.size() - dst.rfind('/') - 2));
        }
        std::sort(running.begin(), running.end());
        if (c.from_terminal)
            s.send(ctrl_c);
        else
            ASSERT_TRUE(s.send_signal(c.sig));
        EXPECT_EQ(s.wait_exit(), 128 + c.sig) << s.dump();
        for (pid_t p : cp_pids) {
            EXPECT_TRUE(not_running(p)) << "cp " << p << " still runs";
            if (!not_running(p))
                kill(p, SIGKILL);
        }
        EXPECT_TRUE(terminal_restored(s));
        EXPECT_FALSE(has_settings_file(s));
        std::string words;
        for (const std::string &name : running)
            words += "brindel: " + name + ": copy cut short, may be incomplete in Dst\n";
        words += "brindel: " + std::to_string(marked - static_cast<int>(at_once)) +
                 " marked items not copied\n";
        EXPECT_EQ(s.after_screen(), words);
    }
}

// A settings file that may not be written: F12 still ends the program normally, and the file
// stays as it was.
TEST(Faults, SettingsFileThatCannotBeWritten) {
    temp_tree t;
    ASSERT_EQ(chmod(t.root().c_str(), 0755), 0);
    const std::string home = t / "home", cfg = home + "/.brindel.cfg";
    const std::string before = settings_text(t.root(), t.root());
    ASSERT_TRUE(t.write("home/.brindel.cfg", before));
    // Neither the directory nor the file may be written by the user the program runs as.
    ASSERT_EQ(chmod(cfg.c_str(), 0444), 0);
    ASSERT_EQ(chmod(home.c_str(), 0555), 0);
    run_options o;
    o.home = home;
    o.cwd = t.root();
    o.unprivileged = true;
    screen s;
    ASSERT_TRUE(s.start({}, 24, 80, o)) << s.error() << "\n" << s.dump();
    ASSERT_TRUE(s.keys("Down Down Space"));  // a change that would be saved
    ASSERT_TRUE(s.keys("F12"));
    EXPECT_EQ(s.wait_exit(), 0) << s.dump();
    std::string after;
    ASSERT_TRUE(read_file(cfg, after));
    EXPECT_EQ(after, before);
    chmod(home.c_str(), 0755);
}

// Src renamed away while it is compared: the directories not yet read cannot be, and the notice
// says so before what was found is shown.
TEST(Faults, SrcVanishesDuringTheScan) {
    temp_tree d;
    screen s;
    ASSERT_TRUE(scan_under_way(s, d));
    ASSERT_EQ(rename((d / "src").c_str(), (d / "gone").c_str()), 0);
    ASSERT_TRUE(s.settle(20000)) << s.dump();
    const std::string notice = s.row_trimmed(23);
    EXPECT_EQ(notice.compare(0, 15, " Not compared: "), 0) << s.dump();
    EXPECT_NE(notice.find(" items that could not be read, first d1"), std::string::npos) << s.dump();
    // Then what was read before it vanished: the report, or that nothing was found.
    ASSERT_TRUE(s.keys("Space"));
    if (s.row_trimmed(23) == report_prompt) {
        ASSERT_TRUE(s.keys("F12"));
    } else if (s.row_trimmed(23) == " No differences found.") {
        ASSERT_TRUE(s.keys("Space"));
    }
    EXPECT_EQ(s.row_trimmed(23), options_prompt) << s.dump();
    ASSERT_TRUE(s.keys("F12"));
    EXPECT_EQ(s.wait_exit(), 0);
}

// A copy onto a full file system fails with cp's own words on the status line; the screen stays
// whole and the options come back.
TEST(Faults, CopyOntoAFullFileSystem) {
    temp_tree d;
    d.dir("src");
    d.dir("dst");
    small_tmpfs full(d / "dst");
    if (!full.mounted())
        GTEST_SKIP() << full.why();
    d.write("src/big", std::string(256 * 1024, 'x'), 1600000000);
    screen s;
    ASSERT_TRUE(open_report(s, d / "src", d / "dst", false));
    ASSERT_TRUE(s.keys("Space F8 y"));
    // cp's own words follow, its path shortened so that the reason ends the line whole.
    const std::string row = s.row_trimmed(23);
    const std::string reason = ": No space left on device";
    EXPECT_EQ(row.compare(0, 29, " Copy failed for 1 item: cp: "), 0) << s.dump();
    EXPECT_TRUE(row.size() > reason.size() &&
                row.compare(row.size() - reason.size(), reason.size(), reason) == 0)
        << s.dump();
    EXPECT_EQ(s.row_trimmed(0), " Brindel v0.3 - Simple Directory Compare and File Copy Utility");
    ASSERT_TRUE(s.keys("Space"));
    EXPECT_EQ(s.row_trimmed(23), options_prompt) << s.dump();
    EXPECT_EQ(s.row(1), titled(" Options "));
    EXPECT_EQ(s.row(7), titled(""));
    ASSERT_TRUE(s.keys("F12"));
    EXPECT_EQ(s.wait_exit(), 0);
}

}  // namespace
