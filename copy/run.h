// Running the copy command for one item: its argument vector, one child
// started without a shell, and what became of it. No curses here: the child
// never touches the terminal, its output is captured and only its first line
// is kept for the user.
#ifndef BRINDEL_COPY_RUN_H
#define BRINDEL_COPY_RUN_H

#include <string>
#include <vector>

// The copy options for cp: recursive, with links copied as links (-dR) or
// with every attribute kept (-a); with b, a backup of each replaced file.
// The word always ends in T, so that the destination is the item itself
// and never a directory to copy into.
std::string cp_flag_word(bool keep_attr, bool make_backups);

// dir "/" name. A result that begins with "-" (a relative dir such as
// "-src") gets "./" in front, so that cp never reads it as options.
std::string copy_path(const std::string &dir, const std::string &name);

// The whole argument vector for copying `name` from src_dir to dst_dir:
// "cp", the flag word, the source path, the destination path.
std::vector<std::string> cp_command(bool keep_attr, bool make_backups, const std::string &src_dir,
                                    const std::string &dst_dir, const std::string &name);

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
    std::string first_line;  // first line of its output holding more than blanks, without "\n"
};

// Runs argv[0], found on PATH, with the argument vector argv and the
// process's environment, and waits for it. Its standard input is /dev/null;
// its standard output and standard error go into one pipe that is read
// while it runs, so that a child that writes a lot never blocks. Every other
// descriptor of this process stays out of the child. Signals the child
// receives start at their default actions, none blocked.
child_result run_child(const std::vector<std::string> &argv);

// True when the child ran and exited with status 0.
bool child_succeeded(const child_result &r);

// What to tell the user about a run that did not succeed: the reason it
// could not be started, else the first line of its output, else how it
// ended ("cp: exited with status 1", "cp: killed by signal 9").
std::string failure_text(const std::string &program, const child_result &r);

#endif
