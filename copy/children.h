// Running children: started without a shell, several at once, watched from
// a poll loop on the calling thread, each result collected (a bounded first
// line of its output). No curses here: a child never touches the terminal.
// No child outlives the run: on every way out, an exception included,
// those still running are ended and reaped; an ending signal that comes
// meanwhile (see base/ending_signal.h) ends them too, and the run says so.
#ifndef BRINDEL_COPY_CHILDREN_H
#define BRINDEL_COPY_CHILDREN_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// How a child run ended.
enum child_end {
    CHILD_NOT_STARTED,  // no child: see child_result::reason
    CHILD_EXITED,       // it exited; child_result::status holds its exit status
    CHILD_KILLED        // a signal ended it; child_result::status holds the signal
};

struct child_result {
    child_end end = CHILD_NOT_STARTED;
    int status = 0;
    std::string reason;      // why it could not be started, e.g. "cp: not found"
    // First line of its output holding more than blanks, without "\n". A
    // line longer than twice the kept length keeps only its start and its
    // end, joined by "...".
    std::string first_line;
};

// Bytes kept of each end of a child's first line when nothing else is asked.
constexpr size_t CHILD_LINE_KEEP = 4096;

// How long a child asked to end (SIGTERM) has before it is killed.
constexpr std::chrono::milliseconds CHILD_END_GRACE{1000};

// What to do with a child when its turn comes.
enum class child_turn {
    run,   // start it with the argument vector given
    skip,  // pass it over: its result is the caller's to give
    wait,  // not yet: ask again once a running child has ended
};

// What the watched descriptor's owner asks of a run (child_hooks::on_watch).
enum class run_control {
    go_on,          // nothing
    stop_starting,  // start no more children; those running go on to their end
    end_running,    // start no more, and end those running as an ending signal would
    stop_watching,  // the descriptor has nothing more to say: poll it no more
};

struct child_hooks {
    // Child i's turn, in the order 0, 1, ...: fills argv (empty when
    // called) and says what to do. `wait` only while a child runs (a wait
    // with none running would wait for ever and throws std::logic_error).
    std::function<child_turn(size_t i, std::vector<std::string> &argv)> prepare;
    // Child i has started (prepare said run, and it could be started). A
    // child that could not be started for lack of room is prepared again
    // later, so prepare keeps what it decides until then.
    std::function<void(size_t i)> started;
    // After child i has ended and been reaped, with its result.
    std::function<void(size_t i, const child_result &r)> ended;
    // The oldest child still running, each time that changes, at most once
    // per `pace`; one left out is passed on once the interval is over.
    std::function<void(size_t i)> running;
    std::chrono::nanoseconds pace{0};
    // A descriptor watched beside the children (-1: none), such as the
    // terminal's input, and what to do each time it is readable.
    int watch_fd = -1;
    std::function<run_control()> on_watch;
};

// Why a run stopped before every child had its turn.
enum class run_stop {
    none,    // every child had its turn
    memory,  // memory ran out with no child left running to wait for
    signal,  // an ending signal came; the running children were ended
    asked,   // on_watch asked to stop starting, or to end the running children
};

struct children_run {
    std::vector<child_result> results;  // by index; skipped and unstarted ones as not started
    size_t turns = 0;                   // children 0 .. turns - 1 had their turn
    run_stop stop = run_stop::none;
    int signal = 0;                     // the signal, with run_stop::signal
    // When the running children were ended (an ending signal, or
    // run_control::end_running): those that were running then and did not
    // end with success, and those a signal ended, in index order.
    std::vector<size_t> cut;
};

// Runs `count` children, up to `at_once` (at least 1) at the same time,
// started in index order. Each finds its program on PATH, runs with the
// process's environment, reads /dev/null, writes its standard output and
// error into one pipe that is read while it runs (so a child that writes a
// lot never blocks), holds no other descriptor of this process, and starts
// with every signal at its default action and none blocked. A child that
// cannot be started for lack of descriptors, processes or memory while
// others run is started again once one of them has ended; memory that runs
// out with none running stops the run (run_stop::memory). While it runs,
// ending signals are held back: one that comes ends the running children
// (SIGTERM, then SIGKILL after CHILD_END_GRACE), and the run returns with
// run_stop::signal, the signal left pending for the caller.
children_run run_children(size_t count, int at_once, const child_hooks &hooks,
                          size_t keep = CHILD_LINE_KEEP);

// One child, run to its end.
child_result run_child(const std::vector<std::string> &argv, size_t keep = CHILD_LINE_KEEP);

// True when the child ran and exited with status 0.
bool child_succeeded(const child_result &r);

// What to tell the user about a run that did not succeed: the reason it
// could not be started, else the first line of its output, else how it
// ended ("cp: exited with status 1", "cp: killed by signal 9").
std::string failure_text(const std::string &program, const child_result &r);

// How many copies may run at once: one per processor this process may run
// on (sched_getaffinity), at most 8.
int copies_at_once();

#endif
