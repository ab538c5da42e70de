#include "screen/guard.h"

#include "base/ending_signal.h"

#include <curses.h>
#include <fcntl.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Everything the handlers use is prepared before they are installed and
// never changed while they are: they only write these bytes and set the
// saved line modes, which is safe inside a signal handler.
int out_fd = STDOUT_FILENO;
struct termios shell_modes;
bool have_shell_modes = false;
std::string leave_screen;  // attributes off, cursor shown, keypad local, alternate screen left
std::string keypad_on;
// The file status flags of standard input at start, when they held
// O_NONBLOCK; -1 when there is nothing to put back.
int nonblocking_input_flags = -1;

// The signals that end the program, with what was installed before.
struct guarded_signal {
    int sig;
    struct sigaction saved;
    bool guarded;
};
guarded_signal ending_signals[] = {
    {SIGINT, {}, false},
    {SIGTERM, {}, false},
    {SIGHUP, {}, false},
    {SIGQUIT, {}, false},
};

struct sigaction curses_tstp;
bool tstp_wrapped = false;

std::string *collecting = nullptr;

int collect(int c)
{
    collecting->push_back(static_cast<char>(c));
    return c;
}

// A string capability of the terminal's description, its padding applied;
// empty when the terminal has none.
std::string capability(const char *name)
{
    char *value = tigetstr(name);
    std::string out;
    if (!value || value == reinterpret_cast<char *>(-1))
        return out;
    collecting = &out;
    tputs(value, 1, collect);
    collecting = nullptr;
    return out;
}

void write_bytes(const std::string &bytes, int fd = out_fd)
{
    const char *p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n > 0) {
            p += n;
            left -= static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // a terminal that is gone takes nothing more
        }
    }
}

// The ending signals: installed with SA_RESETHAND and SA_NODEFER, so the
// signal raised again at the end takes its default action at once.
void give_back_input_flags()
{
    if (nonblocking_input_flags != -1)
        fcntl(STDIN_FILENO, F_SETFL, nonblocking_input_flags);
}

void end_on_signal(int sig);

// Installs end_on_signal for sig; false when it cannot be.
bool install_ending(int sig)
{
    struct sigaction sa;
    sa.sa_handler = end_on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    return sigaction(sig, &sa, nullptr) == 0;
}

void end_on_signal(int sig)
{
    // While children run, the work that started them ends them first and
    // then ends the program by the signal (end_by_signal); the handler
    // stays for a second signal.
    if (ending_signal::defer(sig)) {
        int saved = errno;
        install_ending(sig);
        errno = saved;
        return;
    }
    write_bytes(leave_screen);
    if (have_shell_modes)
        tcsetattr(out_fd, TCSANOW, &shell_modes);
    give_back_input_flags();
    raise(sig);
    _exit(128 + sig);
}

// SIGTSTP: curses ends the screen, stops the program and, once it is
// resumed, draws the screen again; keypad-transmit mode it leaves to its
// next read, which is too late for the read that was interrupted.
void stop_and_resume(int sig)
{
    int saved_errno = errno;
    curses_tstp.sa_handler(sig);
    write_bytes(keypad_on);
    errno = saved_errno;
}

// Only the program's own start decides whether a signal is ignored: curses
// installs its handlers for SIGINT and SIGTERM only where they were not
// ignored, so a handler found here means "not ignored".
bool guard(int sig, struct sigaction &saved)
{
    if (sigaction(sig, nullptr, &saved) != 0 || saved.sa_handler == SIG_IGN)
        return false;
    return install_ending(sig);
}

}  // namespace

void remember_terminal_modes()
{
    out_fd = fileno(stdout);
    have_shell_modes = tcgetattr(out_fd, &shell_modes) == 0;

    // A terminal left non-blocking (some programs that crash leave it so)
    // would make every read without a key come back at once, and the key
    // loop would spin. Reads wait again until the program ends, however it
    // ends; the flag is put back then for whoever set it.
    int flags = fcntl(STDIN_FILENO, F_GETFL);
    if (flags != -1 && (flags & O_NONBLOCK) && nonblocking_input_flags == -1 &&
        fcntl(STDIN_FILENO, F_SETFL, flags & ~O_NONBLOCK) == 0) {
        nonblocking_input_flags = flags;
        atexit(give_back_input_flags);
    }
}

void guard_terminal()
{
    leave_screen = capability("sgr0") + capability("cnorm") + capability("rmkx") +
                   capability("rmcup");
    keypad_on = capability("smkx");
    for (guarded_signal &g : ending_signals)
        g.guarded = guard(g.sig, g.saved);

    // Only a handler that curses installed is wrapped: with SIGTSTP ignored
    // at start, Ctrl-Z stays without effect.
    struct sigaction current;
    if (sigaction(SIGTSTP, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
        current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN) {
        curses_tstp = current;
        struct sigaction sa = current;
        sa.sa_handler = stop_and_resume;
        tstp_wrapped = sigaction(SIGTSTP, &sa, nullptr) == 0;
    }
}

void unguard_terminal()
{
    for (guarded_signal &g : ending_signals) {
        if (g.guarded)
            sigaction(g.sig, &g.saved, nullptr);
        g.guarded = false;
    }
    if (tstp_wrapped)
        sigaction(SIGTSTP, &curses_tstp, nullptr);
    tstp_wrapped = false;
}

void end_by_signal(int sig, const std::string &last_words)
{
    unguard_terminal();
    write_bytes(leave_screen);
    if (have_shell_modes)
        tcsetattr(out_fd, TCSANOW, &shell_modes);
    give_back_input_flags();
    write_bytes(last_words, STDERR_FILENO);
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
}
