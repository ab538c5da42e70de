// Ways out of a run of children before its end: an exception, an ending
// signal, memory running out. Whichever it is, no child is left running or
// unreaped, and the run says what became of each.
#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/ending_signal.h"
#include "common/files.h"
#include "copy/children.h"

namespace {

// A child that runs `first`, notes its process number in dir/pid<i>, then
// runs `then` in its place (exec, so that the number is the one that runs).
std::vector<std::string> noting_pid(const temp_tree &t, size_t i, const std::string &then,
                                    const std::string &first = ":")
{
    return {"sh", "-c", first + "; echo $$ > \"$1/pid$2\"; " + then, "sh", t.root(),
            std::to_string(i)};
}

// The process numbers noted by children 0 .. count - 1 (0 for one not noted).
std::vector<pid_t> noted_pids(const temp_tree &t, size_t count)
{
    std::vector<pid_t> pids;
    for (size_t i = 0; i < count; ++i) {
        pid_t pid = 0;
        std::ifstream(t.path("pid" + std::to_string(i))) >> pid;
        pids.push_back(pid);
    }
    return pids;
}

// True once child i has noted its number.
bool noted(const temp_tree &t, size_t i)
{
    struct stat st;
    return stat(t.path("pid" + std::to_string(i)).c_str(), &st) == 0 && st.st_size > 1;
}

// Gone means reaped too: a zombie still answers kill(pid, 0).
bool gone(pid_t pid)
{
    return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH;
}

// Hands SIGTERM to the running children's work, as the program's terminal
// guard does, for the life of the object.
class deferring_sigterm {
public:
    deferring_sigterm()
    {
        struct sigaction sa = {};
        sa.sa_handler = [](int sig) { ending_signal::defer(sig); };
        sigemptyset(&sa.sa_mask);
        sigaction(SIGTERM, &sa, &old_);
    }
    ~deferring_sigterm() { sigaction(SIGTERM, &old_, nullptr); }

private:
    struct sigaction old_;
};

// An exception thrown while children run ends and reaps them on its way out.
TEST(CopyStop, ExceptionLeavesNoChild)
{
    temp_tree t;
    child_hooks hooks;
    hooks.prepare = [&](size_t i, std::vector<std::string> &argv) {
        if (i == 2) {
            // Both earlier children have noted their numbers before this throws.
            for (int n = 0; n < 500 && !(noted(t, 0) && noted(t, 1)); ++n)
                usleep(10000);
            throw std::runtime_error("no more");
        }
        argv = noting_pid(t, i, "exec sleep 30");
        return child_turn::run;
    };
    EXPECT_THROW(run_children(4, 4, hooks), std::runtime_error);
    for (pid_t pid : noted_pids(t, 2))
        EXPECT_TRUE(gone(pid)) << pid;
}

// An ending signal stops the run: no further child starts, the running ones
// are ended (one that ignores SIGTERM is killed after the grace) and named
// as cut, and the signal is left for the caller.
TEST(CopyStop, EndingSignalEndsTheRunningChildren)
{
    temp_tree t;
    deferring_sigterm deferring;
    std::vector<size_t> prepared;
    child_hooks hooks;
    hooks.prepare = [&](size_t i, std::vector<std::string> &argv) {
        prepared.push_back(i);
        // Child 2 ignores SIGTERM before it notes its number; child 3 signals
        // once 1 and 2 have noted theirs (waiting 10 s at most).
        const char *first[] = {":", ":", "trap '' TERM", ":", ":"};
        const char *then[] = {
            "true", "exec sleep 30", "exec sleep 30",
            "n=0; while [ $n -lt 1000 ] && { [ ! -s \"$1/pid1\" ] || [ ! -s \"$1/pid2\" ]; }; do "
            "n=$((n + 1)); sleep 0.01; done; kill -TERM $PPID; exec sleep 30",
            "true"};
        argv = noting_pid(t, i, then[i], first[i]);
        return child_turn::run;
    };
    // Child 0 ends at once; the signal comes from child 3 while 1 to 3 run.
    children_run run = run_children(5, 3, hooks);
    EXPECT_EQ(run.stop, run_stop::signal);
    EXPECT_EQ(run.signal, SIGTERM);
    EXPECT_EQ(ending_signal::pending(), SIGTERM);
    EXPECT_EQ(run.turns, 4u);
    EXPECT_EQ(prepared, (std::vector<size_t>{0, 1, 2, 3}));
    EXPECT_TRUE(child_succeeded(run.results[0]));
    EXPECT_EQ(run.cut, (std::vector<size_t>{1, 2, 3}));
    EXPECT_EQ(run.results[1].end, CHILD_KILLED);
    EXPECT_EQ(run.results[1].status, SIGTERM);
    EXPECT_EQ(run.results[2].end, CHILD_KILLED);
    EXPECT_EQ(run.results[2].status, SIGKILL);
    EXPECT_EQ(run.results[4].end, CHILD_NOT_STARTED);
    std::vector<pid_t> pids = noted_pids(t, 4);
    for (size_t i = 1; i < 4; ++i)
        EXPECT_TRUE(gone(pids[i])) << "child " << i;
}

// Memory that runs out while others run only makes the run wait for one of
// them; with none running it stops the run, and what was done stays done.
TEST(CopyStop, MemoryRunningOut)
{
    temp_tree t;
    for (bool others_running : {true, false}) {
        SCOPED_TRACE(others_running ? "others running" : "none running");
        int failures = 0;
        child_hooks hooks;
        hooks.prepare = [&](size_t i, std::vector<std::string> &argv) {
            if (i == 1 && failures++ == 0)
                throw std::bad_alloc();
            argv = {"sh", "-c", i == 0 ? "sleep 0.2" : "true"};
            return child_turn::run;
        };
        children_run run = run_children(3, others_running ? 3 : 1, hooks);
        if (others_running) {
            EXPECT_EQ(run.stop, run_stop::none);
            EXPECT_EQ(run.turns, 3u);
            for (const child_result &r : run.results)
                EXPECT_TRUE(child_succeeded(r));
        } else {
            EXPECT_EQ(run.stop, run_stop::memory);
            EXPECT_EQ(run.turns, 1u);
            EXPECT_TRUE(child_succeeded(run.results[0]));
            EXPECT_EQ(run.results[1].end, CHILD_NOT_STARTED);
        }
    }
}

}  // namespace
