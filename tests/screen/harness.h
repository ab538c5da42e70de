// Screen-test harness: runs a program in a pseudo-terminal and reads its screen back through
// libvterm.
//
//   screen s;
//   run_options o;
//   o.cwd = dir;
//   ASSERT_TRUE(s.start({"src", "dst"}, 24, 80, o)) << s.dump();   // waits for the first screen
//   ASSERT_TRUE(s.keys("Down Down Space")) << s.dump();           // each key waited for
//   EXPECT_EQ(s.row_trimmed(3), "...");
//   s.key("F12");
//   EXPECT_EQ(s.wait_exit(), 0);
//
// Every wait is bounded; nothing sleeps blindly. settle() knows the program is idle when it is
// blocked reading its terminal with every byte sent so far consumed and its output drained.
//
// The program runs as a job of a small keeper process, as under a shell: the keeper leads the
// terminal's session and the program's own process group is in the foreground. So Ctrl-Z
// (the byte 0x1a) really stops the program (wait_stopped(), then resume() as "fg" would), and a
// hang-up (hang_up()) reaches it as SIGHUP passed on by the session leader.
#ifndef BRINDEL_TESTS_SCREEN_HARNESS_H
#define BRINDEL_TESTS_SCREEN_HARNESS_H

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

struct VTerm;
struct VTermScreen;

struct run_options {
    // Program to run; empty runs brindel (the BRINDEL_BINARY compile definition). Found through
    // PATH when it holds no slash.
    std::string program;
    std::string cwd;            // working directory of the child; empty keeps the parent's
    std::string home;           // HOME; empty gives a fresh private directory (see screen::home())
    bool home_unset = false;    // run without HOME
    std::string term;           // TERM; empty gives xterm-256color
    bool term_unset = false;    // run without TERM
    std::string tz;             // TZ; empty gives UTC
    std::string locale;         // LANG and LC_ALL; empty gives C.UTF-8
    std::vector<std::string> extra_env;  // further "NAME=value" entries; each replaces one of its name
    // Run as an unprivileged user, to whom permission bits apply: as uid/gid 65534 without
    // groups when the tests run as root, as the same user otherwise (common/child.h).
    bool unprivileged = false;
    bool stdin_null = false;    // standard input from /dev/null; output still to the terminal
    // The terminal handed over with O_NONBLOCK set on its open file (which standard input, output
    // and error share), as a program that crashed may leave it.
    bool stdin_nonblocking = false;
    std::vector<int> ignored_signals;  // set to SIG_IGN for the program, as nohup does for SIGHUP
    // key() sends the cursor keys (Up Down Left Right Home End) as a real terminal would in the
    // cursor-key mode the program last set: ESC O x in application mode, ESC [ x otherwise.
    // Off, they are always sent in application mode (see screen::key()).
    bool keys_follow_mode = false;
    // start() waits for the program's first settled screen and fails when it exits first. Turn
    // this off for a run that is expected to end without ever reading its terminal.
    bool wait_ready = true;
    int timeout_ms = 5000;      // bound of start()'s wait
};

// Terminal modes the program switched with its output, as the last sequences it wrote for each
// left them; each is off before the program sets it.
struct output_modes {
    bool alternate_screen = false;  // CSI ? 1049 h / l (also 47 and 1047)
    bool cursor_keys_app = false;   // CSI ? 1 h / l: cursor keys in application mode
    bool keypad_app = false;        // ESC = / ESC >: keypad in application mode
};

// The screen as it was just before the program left the alternate screen.
struct screen_snapshot {
    bool taken = false;
    std::vector<std::string> rows;         // like screen::row(): full width, UTF-8
    std::vector<std::vector<bool>> bolds;  // [row][column]
    int cursor_row = 0, cursor_col = 0;

    std::string row_trimmed(int r) const;
    bool bold(int r, int c) const;
    std::pair<int, int> cursor() const { return {cursor_row, cursor_col}; }
    std::string text() const;  // rows right-trimmed, joined by "\n", trailing empty rows dropped
};

class screen {
public:
    static const int default_timeout_ms = 5000;

    screen() = default;
    ~screen();
    screen(const screen &) = delete;
    screen &operator=(const screen &) = delete;

    // Starts the program with the given arguments (argv holds only the arguments, not the program)
    // on a terminal of rows x cols. Returns false when it cannot be started or, with
    // o.wait_ready, when it exits or does not settle within o.timeout_ms; error() then says why.
    bool start(const std::vector<std::string> &argv, int rows, int cols,
               const run_options &o = run_options());

    // Input. send() writes raw bytes and does not wait. key() sends named keys (several may be
    // given, separated by blanks) and settles after each; it returns false on an unknown name
    // (then nothing is sent) or when a settle fails. A name of one character is sent as that
    // character. Names: Up Down Left Right Home End PgUp PgDn Ins Del F1..F12 Tab BTab Enter
    // Space Esc Backspace. The bytes are those of xterm with the keypad in application mode,
    // unless run_options::keys_follow_mode says otherwise. Ctrl-Z is send("\x1a") followed by
    // wait_stopped(): a stopped program never settles.
    // A lone Esc settles only once curses has given up waiting for the rest of a sequence
    // (ESCDELAY, 1 s by default; pass e.g. "ESCDELAY=25" in extra_env to shorten it).
    void send(const std::string &bytes);
    // Changes the terminal's size, as resizing its window would, and settles (unless told not
    // to: for a program busy with work, which does not settle until the work ends).
    bool resize(int rows, int cols, bool settle_after = true);
    // Writes bytes (text, escape sequences) into the terminal's screen as if the program had
    // written them, without the program knowing: another process writing to the same terminal,
    // or line noise. They are not part of raw(). What the program must be able to paint over
    // (Ctrl-L).
    void scribble(const std::string &bytes);
    bool key(const std::string &names, int timeout_ms = default_timeout_ms);
    bool keys(const std::string &names, int timeout_ms = default_timeout_ms) {
        return key(names, timeout_ms);
    }
    static bool key_bytes(const std::string &name, std::string &out);  // the bytes of one key

    // Waiting. Each returns false when its condition is not met within timeout_ms.
    bool wait_text(const std::string &s, int timeout_ms = default_timeout_ms);
    bool wait_row(int row, const std::string &s, int timeout_ms = default_timeout_ms);
    // Waits until the row no longer reads as it does now (for a screen that changes on its own,
    // such as progress during a scan).
    bool wait_row_changed(int row, int timeout_ms = default_timeout_ms);
    // Returns once the program has read every byte sent, is blocked reading its terminal
    // without a time limit, and has written nothing for a few milliseconds; or once it has exited
    // and its output is drained. Made for programs that read keys as they come (curses); a
    // program reading whole lines settles only on complete lines. A program waiting for input
    // with a time limit, or beside other descriptors (work under way), counts as busy.
    bool settle(int timeout_ms = default_timeout_ms);
    // Exit status (128 + signal number after a signal), or -1 when still running after timeout_ms.
    int wait_exit(int timeout_ms = default_timeout_ms);
    bool exited();
    pid_t pid() const { return pid_; }  // the program (not its keeper)

    // Signals and the terminal going away.
    bool send_signal(int sig);  // to the program; false when it is gone
    // Waits until the program is stopped by job control (Ctrl-Z, SIGTSTP, SIGSTOP), reading its
    // output meanwhile; false when it exits or is not stopped within timeout_ms.
    bool wait_stopped(int timeout_ms = default_timeout_ms);
    // Continues the stopped program's process group with SIGCONT, as a shell's "fg" does, and
    // settles.
    bool resume(int timeout_ms = default_timeout_ms);
    // Closes the terminal's master side, as closing a terminal window or losing a remote
    // connection does: the program reads end of file, and the session leader passes the
    // kernel's SIGHUP on to it. Output after this is lost.
    void hang_up();

    // The pseudo-terminal's line settings (echo, canonical mode, ...): while the program runs as
    // they are now, once it has exited as it left them. False when they cannot be read (after
    // hang_up()).
    bool line_settings(struct termios &out);
    // The file status flags (fcntl F_GETFL) of the terminal's open file that the program reads,
    // which it shares with the harness: while it runs as they are now, once it has exited as it
    // left them. -1 when they cannot be read.
    int terminal_file_flags();
    // The modes that the output so far has left the terminal in (see output_modes).
    output_modes modes() const;

    // Reading the screen. Rows and columns count from 0.
    int height() const { return rows_; }
    int width() const { return cols_; }
    std::string row(int r);          // full width, trailing blanks kept, a wide character once
    std::string row_trimmed(int r);  // without trailing blanks
    std::vector<std::string> rows();
    std::string text();              // rows right-trimmed, joined by "\n", trailing empty rows dropped
    bool bold(int r, int c);
    std::pair<int, int> cursor();    // (row, column)
    bool cursor_visible() const { return cursor_visible_; }

    // The screen just before the program last left the alternate screen.
    screen_snapshot exit_screen;

    const std::string &raw() const { return raw_; }  // every byte the program wrote
    // Output before the first switch to the alternate screen and after the last switch back,
    // with escape sequences, carriage returns and other control characters except newline and
    // tab removed. Without a switch, both give all output; after_screen() is empty while the
    // program is still on the alternate screen.
    std::string before_screen() const;
    std::string after_screen() const;

    const std::string &home() const { return home_; }  // HOME given to the program, "" if none
    const std::string &error() const { return error_; }

    // The screen with row numbers and cursor, for failure messages.
    std::string dump();

private:
    bool wait_until(const std::function<bool()> &shown, int timeout_ms);
    bool pump(int wait_ms);                // reads and feeds available output
    void feed(const char *p, size_t n);    // to vterm, with the alternate-screen snapshot
    void snapshot(screen_snapshot &s);
    bool write_all(const std::string &bytes);
    bool reap(bool block);
    void drain_after_exit();
    bool idle_now();
    int status_code() const;
    friend struct screen_callbacks;

    pid_t pid_ = -1;      // the program
    pid_t keeper_ = -1;   // its parent, the session leader; what is reaped
    int master_ = -1;
    int slave_ = -1;  // kept to see how much input waits unread; closed once the child is gone
    VTerm *vt_ = nullptr;
    VTermScreen *vs_ = nullptr;
    int rows_ = 0, cols_ = 0;
    bool reaped_ = false;
    int wstatus_ = 0;
    bool cursor_visible_ = true;
    bool keys_follow_mode_ = false;
    bool have_exit_termios_ = false;
    struct termios exit_termios_;
    int exit_file_flags_ = -1;

    std::string raw_;
    std::string carry_;     // tail of output that may start an alternate-screen switch
    std::string replies_;   // terminal answers waiting to be written to the program
    unsigned long long sent_ = 0;       // bytes written to the program
    bool have_base_ = false;            // base_* are set once the program first settled
    unsigned long long base_rchar_ = 0, base_sent_ = 0;

    std::string home_;
    bool own_home_ = false;
    std::string program_copy_;  // a copy another user can run, removed at the end
    std::string error_;
};

#endif
