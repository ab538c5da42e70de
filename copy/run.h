// Running the copy command: the argument vector of one item, children
// started without a shell, several at once, and what became of each. No
// curses here: a child never touches the terminal, its output is captured
// and only (a bounded part of) its first line is kept for the user.
#ifndef BRINDEL_COPY_RUN_H
#define BRINDEL_COPY_RUN_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// The copy options for cp: recursive, with links copied as links (-dR) or
// with every attribute kept (-a); with b, a backup of each replaced file.
// The word always ends in T, so that the destination is the item itself
// and never a directory to copy into.
std::string cp_flag_word(bool keep_attr, bool make_backups);

// The whole argument vector for copying `name` from src_dir to dst_dir:
// "cp", the flag word, the source path, the destination path.
std::vector<std::string> cp_command(bool keep_attr, bool make_backups, const std::string &src_dir,
                                    const std::string &dst_dir, const std::string &name);

// The same, as it must be run now: when the destination path is itself a
// symbolic link (lstat, taken at the call), "--remove-destination" follows
// the flag word, so that cp replaces the link instead of writing into what
// it points to. Directory links above the destination path are followed.
std::vector<std::string> cp_command_now(bool keep_attr, bool make_backups,
                                        const std::string &src_dir, const std::string &dst_dir,
                                        const std::string &name);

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

// Runs argv[0], found on PATH, with the argument vector argv and the
// process's environment, and waits for it. Its standard input is /dev/null;
// its standard output and standard error go into one pipe that is read
// while it runs, so that a child that writes a lot never blocks. Every other
// descriptor of this process stays out of the child. Signals the child
// receives start at their default actions, none blocked.
child_result run_child(const std::vector<std::string> &argv, size_t keep = CHILD_LINE_KEEP);

// Runs `count` children as run_child does, up to `at_once` (at least 1) at
// the same time, started in the order 0, 1, ...: argv_of(i) is called just
// before child i starts. All the waiting is a poll over the children's
// pipes on the calling thread. `started`, when set, is called on the calling
// thread with the child started last, at most once per `pace`, and soon
// after a start it had to leave out. A child that cannot be started for
// lack of descriptors or processes while others run is started again once
// one of them has ended. Returns the results by index.
std::vector<child_result> run_children(size_t count, int at_once,
                                       const std::function<std::vector<std::string>(size_t)> &argv_of,
                                       const std::function<void(size_t)> &started,
                                       std::chrono::nanoseconds pace, size_t keep = CHILD_LINE_KEEP);

// True when the child ran and exited with status 0.
bool child_succeeded(const child_result &r);

// What to tell the user about a run that did not succeed: the reason it
// could not be started, else the first line of its output, else how it
// ended ("cp: exited with status 1", "cp: killed by signal 9").
std::string failure_text(const std::string &program, const child_result &r);

// How many copies may run at once: one per processor this process may run
// on (sched_getaffinity), at most 8.
int copies_at_once();

// A series of copies from Src to Dst with the options' two boxes.
struct copy_request {
    bool keep_attr = false;
    bool make_backups = false;
    std::string src_dir;
    std::string dst_dir;
};

struct copy_outcome {
    std::vector<child_result> results;  // one per name, in the order given
    int failed = 0;
    std::string first_failure;  // failure_text of the first name that failed
};

// Copies every name (a path relative to Src and Dst) with cp, with the
// outcome of copying them one at a time in that order, up to `at_once` at
// the same time (one at a time when Src and Dst lie one inside the other).
// Each name's Dst item is known by the device and inode of its Dst parent
// directory and its bare name; a later name whose Dst item is an earlier
// one's is not copied again: it shares the earlier result when its Src item
// (lstat) is the earlier one's, and fails with "same Dst item as %s" (the
// earlier name) otherwise. `copying` is called with the name started last,
// paced as run_children says.
copy_outcome copy_entries(const copy_request &req, const std::vector<std::string> &names,
                          int at_once, const std::function<void(const std::string &)> &copying,
                          std::chrono::nanoseconds pace, size_t keep = CHILD_LINE_KEEP);

#endif
