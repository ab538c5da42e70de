// The screen-test harness: the program in a pseudo-terminal, its screen read back through libvterm.
#include "harness.h"
#include "common/child.h"
#include "common/files.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <utmp.h>

#include <vterm.h>

#include <algorithm>
#include <cstdint>

namespace {

const char leave_alt[] = "\x1b[?1049l";
const char enter_alt[] = "\x1b[?1049h";
const size_t alt_len = sizeof leave_alt - 1;

// How long the output must stay quiet, with the program idle, before the screen counts as settled.
const long quiet_ns = 5 * 1000 * 1000L;

long long now_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

long long deadline_after(int timeout_ms) { return now_ns() + timeout_ms * 1000000LL; }

bool read_small_file(const std::string &path, std::string &out) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    out.clear();
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

// Reads n bytes at address addr of process pid.
bool read_memory(pid_t pid, unsigned long long addr, void *buf, size_t n) {
    std::string path = "/proc/" + std::to_string(pid) + "/mem";
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ssize_t got = pread(fd, buf, n, static_cast<off_t>(addr));
    close(fd);
    return got == static_cast<ssize_t>(n);
}

// Whether a poll() array in the process waits for input on fd 0 alone. One that also waits on
// other descriptors is waiting for work under way (children, their output), and so is busy.
// When the array cannot be read, the answer is yes: the other tests still guard against a
// false idle.
bool pollfds_watch_stdin(pid_t pid, unsigned long long addr, unsigned long long nfds) {
    if (nfds == 0)
        return false;
    if (nfds > 64)
        return true;
    std::vector<struct pollfd> fds(nfds);
    if (!read_memory(pid, addr, fds.data(), nfds * sizeof(struct pollfd)))
        return true;
    bool stdin_watched = false;
    for (const struct pollfd &p : fds) {
        if (p.fd == 0 && (p.events & POLLIN))
            stdin_watched = true;
        else if (p.fd >= 0)
            return false;
    }
    return stdin_watched;
}

bool fdset_has_stdin(pid_t pid, unsigned long long nfds, unsigned long long addr) {
    if (nfds == 0 || addr == 0)
        return false;
    unsigned char first = 0;
    if (!read_memory(pid, addr, &first, 1))
        return true;
    return first & 1;
}

void append_utf8(std::string &out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

std::string rtrim(const std::string &s) {
    size_t end = s.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

std::string join_trimmed(const std::vector<std::string> &rows) {
    std::string out;
    for (const std::string &r : rows) {
        out += rtrim(r);
        out += '\n';
    }
    size_t end = out.find_last_not_of('\n');
    return end == std::string::npos ? std::string() : out.substr(0, end + 1);
}

// Removes escape sequences, carriage returns and control characters other than newline and tab.
std::string clean_output(const std::string &s) {
    std::string out;
    size_t i = 0, n = s.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == 0x1b) {
            if (i + 1 >= n)
                break;
            char d = s[i + 1];
            i += 2;
            if (d == '[') {
                while (i < n && s[i] >= 0x20 && s[i] <= 0x3f)
                    ++i;
                ++i;  // final byte
            } else if (d == ']' || d == 'P' || d == '_' || d == '^' || d == 'X') {
                // string sequences end with BEL or ESC backslash
                while (i < n) {
                    if (s[i] == '\a') {
                        ++i;
                        break;
                    }
                    if (s[i] == 0x1b && i + 1 < n && s[i + 1] == '\\') {
                        i += 2;
                        break;
                    }
                    ++i;
                }
            } else if (d >= 0x20 && d <= 0x2f) {
                while (i < n && s[i] >= 0x20 && s[i] <= 0x2f)
                    ++i;
                ++i;
            }
            continue;
        }
        ++i;
        if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f)
            continue;
        out += static_cast<char>(c);
    }
    return out;
}

// Follows the mode switches in the output: DEC private modes (CSI ? Pm h / l), the keypad's
// application mode (ESC = / ESC >) and a full reset (ESC c).
output_modes parse_modes(const std::string &s) {
    output_modes m;
    size_t i = 0, n = s.size();
    while (i < n) {
        if (s[i] != 0x1b || i + 1 >= n) {
            ++i;
            continue;
        }
        char d = s[i + 1];
        i += 2;
        if (d == '=') {
            m.keypad_app = true;
        } else if (d == '>') {
            m.keypad_app = false;
        } else if (d == 'c') {
            m = output_modes();
        } else if (d == '[') {
            size_t start = i;
            while (i < n && s[i] >= 0x20 && s[i] <= 0x3f)
                ++i;
            if (i >= n)
                break;
            char final_byte = s[i++];
            std::string params = s.substr(start, i - 1 - start);
            if ((final_byte != 'h' && final_byte != 'l') || params.empty() || params[0] != '?')
                continue;
            bool on = final_byte == 'h';
            size_t p = 1;
            while (p <= params.size()) {
                size_t q = params.find(';', p);
                if (q == std::string::npos)
                    q = params.size();
                std::string num = params.substr(p, q - p);
                if (num == "1")
                    m.cursor_keys_app = on;
                else if (num == "47" || num == "1047" || num == "1049")
                    m.alternate_screen = on;
                p = q + 1;
            }
        }
    }
    return m;
}

int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
    remove(path);
    return 0;
}

struct key_entry {
    const char *name;
    const char *bytes;
};

// What xterm sends with the keypad in application mode, which curses switches on (smkx);
// the same as the key capabilities of the xterm-256color description.
const key_entry key_table[] = {
    {"Up", "\x1bOA"},      {"Down", "\x1bOB"},    {"Right", "\x1bOC"},  {"Left", "\x1bOD"},
    {"Home", "\x1bOH"},    {"End", "\x1bOF"},     {"PgUp", "\x1b[5~"},  {"PgDn", "\x1b[6~"},
    {"Ins", "\x1b[2~"},    {"Del", "\x1b[3~"},    {"F1", "\x1bOP"},     {"F2", "\x1bOQ"},
    {"F3", "\x1bOR"},      {"F4", "\x1bOS"},      {"F5", "\x1b[15~"},   {"F6", "\x1b[17~"},
    {"F7", "\x1b[18~"},    {"F8", "\x1b[19~"},    {"F9", "\x1b[20~"},   {"F10", "\x1b[21~"},
    {"F11", "\x1b[23~"},   {"F12", "\x1b[24~"},   {"Tab", "\t"},        {"BTab", "\x1b[Z"},
    {"Enter", "\r"},       {"Space", " "},        {"Esc", "\x1b"},      {"Backspace", "\x7f"},
};

}  // namespace

// libvterm callbacks.
struct screen_callbacks {
    // Answers to terminal queries go back to the program.
    static void output(const char *s, size_t len, void *user) {
        static_cast<screen *>(user)->replies_.append(s, len);
    }
    static int termprop(VTermProp prop, VTermValue *val, void *user) {
        if (prop == VTERM_PROP_CURSORVISIBLE)
            static_cast<screen *>(user)->cursor_visible_ = val->boolean != 0;
        return 1;
    }
};

std::string screen_snapshot::row_trimmed(int r) const {
    if (r < 0 || r >= static_cast<int>(rows.size()))
        return std::string();
    return rtrim(rows[r]);
}

bool screen_snapshot::bold(int r, int c) const {
    if (r < 0 || r >= static_cast<int>(bolds.size()) || c < 0 ||
        c >= static_cast<int>(bolds[r].size()))
        return false;
    return bolds[r][c];
}

std::string screen_snapshot::text() const { return join_trimmed(rows); }

namespace {

// Copies the program into a new directory that everyone may enter, made by make_temp_dir.
bool copy_program(const std::string &from, std::string &to) {
    const std::string dir = make_temp_dir("brindel-bin");
    if (dir.empty())
        return false;
    to = dir + "/" + from.substr(from.rfind('/') + 1);
    if (chmod(dir.c_str(), 0755) != 0)
        return false;
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    bool ok = in >= 0 && out >= 0;
    char buf[65536];
    ssize_t n = 0;
    while (ok && (n = read(in, buf, sizeof buf)) > 0)
        ok = write(out, buf, static_cast<size_t>(n)) == n;
    ok = ok && n == 0;
    if (in >= 0)
        close(in);
    if (out >= 0 && close(out) != 0)
        ok = false;
    return ok && chmod(to.c_str(), 0755) == 0;
}


// The keeper: the session leader of the terminal and the parent of the program, in a process
// group of its own, like a shell running one job. Since the program's group then has a parent in
// the same session, the kernel lets job-control signals stop it (it discards them for an
// orphaned group, which the program leading its own session would be).
volatile sig_atomic_t keeper_job = 0;

// The kernel sends a hang-up of the terminal to the session leader only; pass it on to the job,
// as a shell does: SIGHUP, and SIGCONT only when the job is stopped. A SIGCONT to a running
// program is not harmless: it cancels a stop on its way, such as the one the leak checker's
// tracer waits for when the program ends, which then waits for ever.
void keeper_hangup(int) {
    if (keeper_job <= 0)
        return;
    kill(-keeper_job, SIGHUP);
    // The keeper's own wait never takes stops, so a stopped job's stop can be looked at here
    // without taking it.
    siginfo_t info;
    memset(&info, 0, sizeof info);
    if (waitid(P_PID, keeper_job, &info, WSTOPPED | WNOHANG | WNOWAIT) == 0 && info.si_pid > 0)
        kill(-keeper_job, SIGCONT);
}

struct child_setup {
    int slave;
    int pid_out;  // pipe end for the program's pid
    int err_out;  // pipe end for an errno when the program cannot be started
    const char *dir;
    bool stdin_null;
    bool stdin_nonblocking;
    const std::vector<int> *ignored;
    bool unprivileged;  // run as the tests' unprivileged user (see common/child.h)
    char **argv;
    char **envp;
};

[[noreturn]] void fail_child(const child_setup &c, int err) {
    ssize_t w = write(c.err_out, &err, sizeof err);
    (void)w;
    _exit(127);
}

[[noreturn]] void run_program(const child_setup &c) {
    setpgid(0, 0);
    // A background group may not take the terminal unless SIGTTOU is ignored meanwhile.
    signal(SIGTTOU, SIG_IGN);
    if (tcsetpgrp(c.slave, getpid()) != 0)
        fail_child(c, errno);
    signal(SIGTTOU, SIG_DFL);
    int in = c.slave;
    if (c.stdin_null && (in = open("/dev/null", O_RDONLY)) < 0)
        fail_child(c, errno);
    if (dup2(in, 0) < 0 || dup2(c.slave, 1) < 0 || dup2(c.slave, 2) < 0)
        fail_child(c, errno);
    if (in > 2)
        close(in);
    if (c.slave > 2)
        close(c.slave);
    if (c.stdin_nonblocking && fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK) != 0)
        fail_child(c, errno);
    if (c.dir && chdir(c.dir) != 0)
        fail_child(c, errno);
    if (c.unprivileged && !become_unprivileged())
        fail_child(c, errno);
    for (int sig : *c.ignored)
        signal(sig, SIG_IGN);
    execvpe(c.argv[0], c.argv, c.envp);
    fail_child(c, errno);
}

[[noreturn]] void run_keeper(const child_setup &c) {
    if (setsid() < 0 || ioctl(c.slave, TIOCSCTTY, 0) != 0)
        fail_child(c, errno);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig)
        signal(sig, SIG_DFL);
    // A program that ends on SIGQUIT or SIGABRT leaves no core file behind in the test's tree.
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);

    pid_t job = fork();
    if (job < 0)
        fail_child(c, errno);
    if (job == 0)
        run_program(c);
    setpgid(job, job);  // also done by the program itself; whichever comes first
    keeper_job = job;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = keeper_hangup;
    sa.sa_flags = SA_RESTART;
    sigaction(SIGHUP, &sa, nullptr);
    ssize_t w = write(c.pid_out, &job, sizeof job);
    (void)w;
    close(c.pid_out);
    close(c.err_out);
    close(c.slave);

    int st = 0;
    while (waitpid(job, &st, 0) < 0) {
        if (errno != EINTR)
            _exit(255);
    }
    if (WIFEXITED(st))
        _exit(WEXITSTATUS(st));
    // End as the program did, so that its status reaches the harness unchanged.
    int sig = WTERMSIG(st);
    signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    sigprocmask(SIG_UNBLOCK, &one, nullptr);
    kill(getpid(), sig);
    _exit(128 + sig);
}

// The state letter of /proc/PID/stat ('R', 'S', 'T' for stopped, ...), or 0 when unreadable.
char process_state(pid_t pid) {
    std::string st;
    if (!read_small_file("/proc/" + std::to_string(pid) + "/stat", st))
        return 0;
    size_t k = st.rfind(')');  // the command name in parentheses may hold anything
    if (k == std::string::npos || k + 2 >= st.size())
        return 0;
    return st[k + 2];
}

}  // namespace

screen::~screen() {
    if (keeper_ > 0 && !reaped_) {
        if (pid_ > 0)
            kill(-pid_, SIGKILL);  // the program's process group, with anything it started
        kill(keeper_, SIGKILL);
        int st;
        while (waitpid(keeper_, &st, 0) < 0 && errno == EINTR) {
        }
    }
    if (slave_ >= 0)
        close(slave_);
    if (master_ >= 0)
        close(master_);
    if (vt_)
        vterm_free(vt_);
    if (own_home_ && !home_.empty())
        nftw(home_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    if (!program_copy_.empty())
        nftw(program_copy_.substr(0, program_copy_.rfind('/')).c_str(), remove_entry, 16,
             FTW_DEPTH | FTW_PHYS);
}

bool screen::key_bytes(const std::string &name, std::string &out) {
    for (const key_entry &k : key_table) {
        if (name == k.name) {
            out = k.bytes;
            return true;
        }
    }
    if (name.size() == 1) {
        out = name;
        return true;
    }
    return false;
}

bool screen::start(const std::vector<std::string> &argv, int rows, int cols, const run_options &o) {
    if (keeper_ > 0 || vt_) {
        error_ = "start: already started";
        return false;
    }
    if (rows <= 0 || cols <= 0) {
        error_ = "start: bad terminal size";
        return false;
    }
    std::string program = o.program;
    if (program.empty()) {
#ifdef BRINDEL_BINARY
        program = BRINDEL_BINARY;
#else
        error_ = "start: no program given and BRINDEL_BINARY not defined";
        return false;
#endif
    }
    rows_ = rows;
    cols_ = cols;

    vt_ = vterm_new(rows, cols);
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, screen_callbacks::output, this);
    vs_ = vterm_obtain_screen(vt_);
    static const VTermScreenCallbacks callbacks = [] {
        VTermScreenCallbacks c;
        memset(&c, 0, sizeof c);
        c.settermprop = screen_callbacks::termprop;
        return c;
    }();
    vterm_screen_set_callbacks(vs_, &callbacks, this);
    vterm_screen_enable_altscreen(vs_, 1);
    vterm_screen_reset(vs_, 1);

    // Only root can switch to the unprivileged user; any other user already is one, and the
    // program runs as that user.
    const bool switch_user = o.unprivileged && geteuid() == 0;

    if (!o.home_unset) {
        if (o.home.empty()) {
            home_ = make_temp_dir("brindel-home");
            if (home_.empty()) {
                error_ = "start: mkdtemp in " + temp_base() + ": " + strerror(errno);
                return false;
            }
            own_home_ = true;
            if (switch_user && chown(home_.c_str(), 65534, 65534) != 0) {
                error_ = "start: chown " + home_ + ": " + strerror(errno);
                return false;
            }
        } else {
            home_ = o.home;
        }
    }

    std::vector<std::string> env;
    if (!o.term_unset)
        env.push_back("TERM=" + (o.term.empty() ? std::string("xterm-256color") : o.term));
    if (!o.home_unset)
        env.push_back("HOME=" + home_);
    env.push_back("TZ=" + (o.tz.empty() ? std::string("UTC") : o.tz));
    std::string loc = o.locale.empty() ? std::string("C.UTF-8") : o.locale;
    env.push_back("LANG=" + loc);
    env.push_back("LC_ALL=" + loc);
    for (const char *name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        const char *v = getenv(name);
        if (v)
            env.push_back(std::string(name) + "=" + v);
    }
    for (const std::string &e : o.extra_env) {
        // An entry for a name already set replaces it: the program would see only the first.
        std::string prefix = e.substr(0, e.find('=') + 1);
        bool replaced = false;
        for (std::string &have : env) {
            if (!prefix.empty() && have.compare(0, prefix.size(), prefix) == 0) {
                have = e;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            env.push_back(e);
    }

    // The build may lie below a directory other users cannot enter: another user runs a copy.
    if (switch_user && program.find('/') != std::string::npos && !searchable_by_others(program)) {
        if (!copy_program(program, program_copy_)) {
            error_ = "start: cannot copy " + program + " where another user can run it";
            return false;
        }
        if (!searchable_by_others(program_copy_)) {
            error_ = "start: " + program_copy_ + " is below a directory other users cannot enter (TMPDIR)";
            return false;
        }
        program = program_copy_;
    }
    std::vector<std::string> args;
    args.push_back(program);
    args.insert(args.end(), argv.begin(), argv.end());

    // Everything the child needs is built before fork.
    std::vector<char *> cargv, cenv;
    for (std::string &a : args)
        cargv.push_back(&a[0]);
    cargv.push_back(nullptr);
    for (std::string &e : env)
        cenv.push_back(&e[0]);
    cenv.push_back(nullptr);
    const char *dir = o.cwd.empty() ? nullptr : o.cwd.c_str();

    struct winsize ws;
    memset(&ws, 0, sizeof ws);
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) {
        error_ = "start: openpty: " + std::string(strerror(errno));
        return false;
    }
    // Another screen's child must not inherit these: a stray copy of a slave would keep its
    // master from seeing the end of output.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);

    int errpipe[2], pidpipe[2];
    if (pipe2(errpipe, O_CLOEXEC) != 0) {
        error_ = "start: pipe: " + std::string(strerror(errno));
        return false;
    }
    if (pipe2(pidpipe, O_CLOEXEC) != 0) {
        error_ = "start: pipe: " + std::string(strerror(errno));
        close(errpipe[0]);
        close(errpipe[1]);
        return false;
    }
    keys_follow_mode_ = o.keys_follow_mode;
    child_setup setup = {slave_,          pidpipe[1],  errpipe[1],   dir,
                         o.stdin_null,    o.stdin_nonblocking, &o.ignored_signals, switch_user,
                         cargv.data(),    cenv.data()};

    pid_t keeper = fork();
    if (keeper < 0) {
        error_ = "start: fork: " + std::string(strerror(errno));
        for (int fd : {errpipe[0], errpipe[1], pidpipe[0], pidpipe[1]})
            close(fd);
        return false;
    }
    if (keeper == 0) {
        close(errpipe[0]);
        close(pidpipe[0]);
        close(master_);
        run_keeper(setup);
    }
    keeper_ = keeper;
    close(errpipe[1]);
    close(pidpipe[1]);
    pid_t job = -1;
    ssize_t n;
    do {
        n = read(pidpipe[0], &job, sizeof job);
    } while (n < 0 && errno == EINTR);
    close(pidpipe[0]);
    if (n == static_cast<ssize_t>(sizeof job))
        pid_ = job;
    int child_err = 0;
    do {
        n = read(errpipe[0], &child_err, sizeof child_err);
    } while (n < 0 && errno == EINTR);
    close(errpipe[0]);
    if (n > 0 || pid_ <= 0) {
        error_ = "start: cannot run " + program + (dir ? std::string(" in ") + dir : "") + ": " +
                 strerror(n > 0 ? child_err : ECHILD);
        reap(true);
        return false;
    }
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);

    if (!o.wait_ready)
        return true;
    if (!settle(o.timeout_ms)) {
        error_ = "start: no settled screen within " + std::to_string(o.timeout_ms) + " ms";
        return false;
    }
    if (reaped_) {
        error_ = "start: the program exited with status " + std::to_string(status_code()) +
                 " before reading its terminal";
        return false;
    }
    return true;
}

bool screen::resize(int rows, int cols, bool settle_after) {
    if (master_ < 0 || !vt_)
        return false;
    struct winsize ws;
    memset(&ws, 0, sizeof ws);
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    // The kernel tells the program with SIGWINCH, as a terminal window would.
    if (ioctl(master_, TIOCSWINSZ, &ws) != 0)
        return false;
    vterm_set_size(vt_, rows, cols);
    rows_ = rows;
    cols_ = cols;
    return !settle_after || settle();
}

void screen::scribble(const std::string &bytes) {
    if (vt_)
        vterm_input_write(vt_, bytes.data(), bytes.size());
}

void screen::send(const std::string &bytes) {
    if (!write_all(bytes) && error_.empty())
        error_ = "send: the program does not take input";
}

bool screen::write_all(const std::string &bytes) {
    if (master_ < 0 || reaped_)
        return false;
    size_t off = 0;
    long long deadline = deadline_after(default_timeout_ms);
    while (off < bytes.size()) {
        ssize_t n = write(master_, bytes.data() + off, bytes.size() - off);
        if (n > 0) {
            off += static_cast<size_t>(n);
            sent_ += static_cast<unsigned long long>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return false;
        // The input queue is full: keep reading output so that the program can go on.
        if (now_ns() > deadline || reap(false))
            return false;
        pump(1);
    }
    return true;
}

bool screen::pump(int wait_ms) {
    if (master_ < 0)
        return false;
    if (!replies_.empty() && !reaped_) {
        ssize_t n = write(master_, replies_.data(), replies_.size());
        if (n > 0) {
            sent_ += static_cast<unsigned long long>(n);
            replies_.erase(0, static_cast<size_t>(n));
        }
    }
    struct pollfd p = {master_, POLLIN, 0};
    if (poll(&p, 1, wait_ms) <= 0)
        return false;
    bool got = false;
    char buf[65536];
    for (;;) {
        ssize_t n = read(master_, buf, sizeof buf);
        if (n > 0) {
            raw_.append(buf, static_cast<size_t>(n));
            feed(buf, static_cast<size_t>(n));
            got = true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;  // EAGAIN, or EIO once the child side is closed
    }
    return got;
}

void screen::feed(const char *p, size_t n) {
    std::string buf = carry_;
    buf.append(p, n);
    carry_.clear();
    size_t pos = 0;
    for (;;) {
        size_t k = buf.find(leave_alt, pos, alt_len);
        if (k == std::string::npos)
            break;
        vterm_input_write(vt_, buf.data() + pos, k - pos);
        snapshot(exit_screen);
        vterm_input_write(vt_, buf.data() + k, alt_len);
        pos = k + alt_len;
    }
    // A switch may be split across reads: hold back a tail that could begin one.
    size_t keep = 0;
    for (size_t len = std::min(alt_len - 1, buf.size() - pos); len > 0; --len) {
        if (buf.compare(buf.size() - len, len, leave_alt, len) == 0) {
            keep = len;
            break;
        }
    }
    vterm_input_write(vt_, buf.data() + pos, buf.size() - pos - keep);
    carry_ = buf.substr(buf.size() - keep);
}

void screen::snapshot(screen_snapshot &s) {
    s.taken = true;
    s.rows = rows();
    s.bolds.assign(rows_, std::vector<bool>(cols_, false));
    for (int r = 0; r < rows_; ++r)
        for (int c = 0; c < cols_; ++c)
            s.bolds[r][c] = bold(r, c);
    auto cur = cursor();
    s.cursor_row = cur.first;
    s.cursor_col = cur.second;
}

bool screen::reap(bool block) {
    if (reaped_)
        return true;
    if (keeper_ <= 0)
        return false;
    int st = 0;
    pid_t r;
    do {
        r = waitpid(keeper_, &st, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == keeper_) {
        reaped_ = true;
        wstatus_ = st;
        return true;
    }
    if (r < 0) {  // someone else reaped it
        reaped_ = true;
        wstatus_ = 255 << 8;
        error_ = "the child was reaped elsewhere; its status is unknown";
        return true;
    }
    return false;
}

// Once the child is gone, closing our copy of the slave lets the master report the end of output
// (EIO) after everything written has been read. A grandchild that still holds the terminal only
// delays this until the output has been quiet for a while.
void screen::drain_after_exit() {
    if (slave_ >= 0) {
        if (!have_exit_termios_ && tcgetattr(slave_, &exit_termios_) == 0)
            have_exit_termios_ = true;
        if (exit_file_flags_ == -1)
            exit_file_flags_ = fcntl(slave_, F_GETFL);
        close(slave_);
        slave_ = -1;
    }
    if (master_ < 0)
        return;
    long long quiet_until = now_ns() + 200 * 1000000LL;
    long long hard_deadline = now_ns() + default_timeout_ms * 1000000LL;
    for (;;) {
        struct pollfd p = {master_, POLLIN, 0};
        poll(&p, 1, 10);
        char buf[65536];
        ssize_t n = read(master_, buf, sizeof buf);
        if (n > 0) {
            raw_.append(buf, static_cast<size_t>(n));
            feed(buf, static_cast<size_t>(n));
            quiet_until = now_ns() + 200 * 1000000LL;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n == 0 || errno != EAGAIN) {
            break;  // EIO: all output has been read
        }
        long long t = now_ns();
        if (t > quiet_until || t > hard_deadline)
            break;
    }
    if (!carry_.empty()) {
        vterm_input_write(vt_, carry_.data(), carry_.size());
        carry_.clear();
    }
    close(master_);
    master_ = -1;
}

// Whether the program is blocked reading its terminal with no time limit and has read at least as
// many bytes as were sent to it since it last settled, with nothing left in the input queue.
bool screen::idle_now() {
    std::string pidstr = std::to_string(pid_);
    std::string sc;
    if (!read_small_file("/proc/" + pidstr + "/syscall", sc) || sc.compare(0, 7, "running") == 0)
        return false;
    unsigned long long v[7] = {0, 0, 0, 0, 0, 0, 0};
    const char *p = sc.c_str();
    for (int i = 0; i < 7; ++i) {
        char *end;
        errno = 0;
        v[i] = strtoull(p, &end, 0);
        if (end == p || errno)
            return false;
        p = end;
    }
    long nr = static_cast<long>(v[0]);
    const unsigned long long *a = v + 1;
    bool waiting = false;
    switch (nr) {
    case SYS_read:  // read(fd, buf, count)
        waiting = a[0] == 0;
        break;
#ifdef SYS_poll
    case SYS_poll:  // poll(fds, nfds, timeout): a time limit means a pending escape sequence or a timer
        waiting = static_cast<int>(a[2]) < 0 && pollfds_watch_stdin(pid_, a[0], a[1]);
        break;
#endif
    case SYS_ppoll:  // ppoll(fds, nfds, timeout, sigmask, size)
#ifdef SYS_ppoll_time64
    case SYS_ppoll_time64:
#endif
        waiting = a[2] == 0 && pollfds_watch_stdin(pid_, a[0], a[1]);
        break;
#ifdef SYS_select
    case SYS_select:  // select(nfds, readfds, writefds, exceptfds, timeout)
#endif
    case SYS_pselect6:  // pselect6(nfds, readfds, writefds, exceptfds, timeout, sigmask)
#ifdef SYS_pselect6_time64
    case SYS_pselect6_time64:
#endif
        waiting = a[4] == 0 && fdset_has_stdin(pid_, a[0], a[1]);
        break;
    default:
        break;
    }
    if (!waiting)
        return false;
    // Stopped by job control inside the read, it still shows that read.
    char state = process_state(pid_);
    if (state == 'T' || state == 't')
        return false;

    if (have_base_) {
        std::string io;
        if (!read_small_file("/proc/" + pidstr + "/io", io))
            return false;
        size_t k = io.find("rchar:");
        if (k == std::string::npos)
            return false;
        unsigned long long rchar = strtoull(io.c_str() + k + 6, nullptr, 10);
        if (rchar - base_rchar_ < sent_ - base_sent_ || rchar < base_rchar_)
            return false;
    }
    if (slave_ >= 0) {
        int pending = 0;
        if (ioctl(slave_, TIOCINQ, &pending) == 0 && pending > 0)
            return false;
    }
    return true;
}

bool screen::settle(int timeout_ms) {
    if (keeper_ <= 0)
        return false;
    long long deadline = deadline_after(timeout_ms);
    long long idle_since = -1;
    for (;;) {
        bool got = pump(1);
        if (reap(false)) {
            drain_after_exit();
            return true;
        }
        long long t = now_ns();
        if (!got && replies_.empty() && idle_now()) {
            if (idle_since < 0) {
                idle_since = t;
            } else if (t - idle_since >= quiet_ns) {
                // Count from here on: bytes the program read from elsewhere meanwhile do not
                // stand in for keys sent later.
                std::string io;
                if (read_small_file("/proc/" + std::to_string(pid_) + "/io", io)) {
                    size_t k = io.find("rchar:");
                    if (k != std::string::npos) {
                        base_rchar_ = strtoull(io.c_str() + k + 6, nullptr, 10);
                        base_sent_ = sent_;
                        have_base_ = true;
                    }
                }
                return true;
            }
        } else {
            idle_since = -1;
        }
        if (t >= deadline)
            return false;
    }
}

bool screen::key(const std::string &names, int timeout_ms) {
    // Every name is checked before anything is sent.
    std::vector<std::pair<std::string, std::string>> list;
    size_t i = 0;
    while (i < names.size()) {
        if (names[i] == ' ') {
            ++i;
            continue;
        }
        size_t j = names.find(' ', i);
        if (j == std::string::npos)
            j = names.size();
        std::string name = names.substr(i, j - i);
        i = j;
        std::string bytes;
        if (!key_bytes(name, bytes)) {
            error_ = "key: unknown key name \"" + name + "\"";
            return false;
        }
        list.emplace_back(name, bytes);
    }
    for (const auto &k : list) {
        std::string bytes = k.second;
        if (keys_follow_mode_ && bytes.compare(0, 2, "\x1bO") == 0 &&
            std::string("ABCDHF").find(bytes[2]) != std::string::npos && !modes().cursor_keys_app)
            bytes[1] = '[';  // cursor keys in normal mode; F1 to F4 stay ESC O P..S
        if (reaped_ || !write_all(bytes)) {
            error_ = "key " + k.first + ": the program has exited";
            return false;
        }
        if (!settle(timeout_ms)) {
            error_ = "key " + k.first + ": no settled screen within " +
                     std::to_string(timeout_ms) + " ms";
            return false;
        }
    }
    return true;
}

// Feeds output until `shown` holds for the screen or the time is up; the
// program's end drains what it wrote last and looks once more.
bool screen::wait_until(const std::function<bool()> &shown, int timeout_ms) {
    long long deadline = deadline_after(timeout_ms);
    bool check = true;
    for (;;) {
        if (check && shown())
            return true;
        if (master_ < 0 || now_ns() >= deadline)
            return false;
        check = pump(1);
        if (reap(false)) {
            drain_after_exit();
            check = true;
        }
    }
}

bool screen::wait_text(const std::string &s, int timeout_ms) {
    if (!vt_)
        return false;
    return wait_until(
        [&] {
            if (s.find('\n') != std::string::npos)
                return text().find(s) != std::string::npos;
            for (int r = 0; r < rows_; ++r)
                if (row(r).find(s) != std::string::npos)
                    return true;
            return false;
        },
        timeout_ms);
}

bool screen::wait_row(int r, const std::string &s, int timeout_ms) {
    if (!vt_ || r < 0 || r >= rows_)
        return false;
    return wait_until([&] { return row(r).find(s) != std::string::npos; }, timeout_ms);
}

bool screen::wait_row_changed(int r, int timeout_ms) {
    if (!vt_ || r < 0 || r >= rows_)
        return false;
    const std::string before = row(r);
    return wait_until([&] { return row(r) != before; }, timeout_ms);
}

int screen::status_code() const {
    if (WIFEXITED(wstatus_))
        return WEXITSTATUS(wstatus_);
    if (WIFSIGNALED(wstatus_))
        return 128 + WTERMSIG(wstatus_);
    return 255;
}

int screen::wait_exit(int timeout_ms) {
    if (keeper_ <= 0)
        return -1;
    long long deadline = deadline_after(timeout_ms);
    for (;;) {
        if (reap(false)) {
            drain_after_exit();
            return status_code();
        }
        if (now_ns() >= deadline)
            return -1;
        pump(1);
    }
}

bool screen::exited() {
    if (keeper_ <= 0)
        return false;
    pump(0);
    if (reap(false)) {
        drain_after_exit();
        return true;
    }
    return false;
}

bool screen::send_signal(int sig) {
    if (pid_ <= 0 || reaped_)
        return false;
    return kill(pid_, sig) == 0;
}

bool screen::wait_stopped(int timeout_ms) {
    if (pid_ <= 0)
        return false;
    long long deadline = deadline_after(timeout_ms);
    for (;;) {
        pump(1);
        if (reap(false)) {
            drain_after_exit();
            return false;
        }
        char state = process_state(pid_);
        if (state == 'T' || state == 't') {
            // What it wrote before it stopped is in the terminal already.
            while (pump(0)) {
            }
            // The line discipline turned the byte that stopped it into a signal: a byte the
            // program never reads. Count from here on, with what still waits in the input queue.
            std::string io;
            int pending = 0;
            if (slave_ >= 0 && ioctl(slave_, TIOCINQ, &pending) != 0)
                pending = 0;
            if (read_small_file("/proc/" + std::to_string(pid_) + "/io", io)) {
                size_t k = io.find("rchar:");
                if (k != std::string::npos) {
                    base_rchar_ = strtoull(io.c_str() + k + 6, nullptr, 10);
                    base_sent_ = sent_ - static_cast<unsigned long long>(pending);
                    have_base_ = true;
                }
            }
            return true;
        }
        if (now_ns() >= deadline)
            return false;
    }
}

bool screen::resume(int timeout_ms) {
    if (pid_ <= 0 || reaped_)
        return false;
    if (kill(-pid_, SIGCONT) != 0) {
        error_ = "resume: " + std::string(strerror(errno));
        return false;
    }
    // The kernel marks the program running at once; until then a settle could see it stopped.
    long long deadline = deadline_after(timeout_ms);
    for (char state = process_state(pid_); state == 'T' || state == 't';
         state = process_state(pid_)) {
        if (now_ns() >= deadline)
            return false;
        pump(1);
    }
    return settle(timeout_ms);
}

void screen::hang_up() {
    if (master_ >= 0) {
        close(master_);
        master_ = -1;
    }
}

bool screen::line_settings(struct termios &out) {
    if (have_exit_termios_) {
        out = exit_termios_;
        return true;
    }
    return slave_ >= 0 && tcgetattr(slave_, &out) == 0;
}

int screen::terminal_file_flags() {
    if (slave_ < 0)
        return exit_file_flags_;
    return fcntl(slave_, F_GETFL);
}

output_modes screen::modes() const { return parse_modes(raw_); }

std::string screen::row(int r) {
    std::string out;
    if (!vs_ || r < 0 || r >= rows_)
        return out;
    for (int c = 0; c < cols_; ++c) {
        VTermScreenCell cell;
        VTermPos pos = {r, c};
        if (!vterm_screen_get_cell(vs_, pos, &cell) || cell.chars[0] == 0) {
            out += ' ';
            continue;
        }
        if (cell.chars[0] == static_cast<uint32_t>(-1))  // right half of a wide character
            continue;
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i)
            append_utf8(out, cell.chars[i]);
        if (cell.width == 2)
            ++c;
    }
    return out;
}

std::string screen::row_trimmed(int r) { return rtrim(row(r)); }

std::vector<std::string> screen::rows() {
    std::vector<std::string> out;
    for (int r = 0; r < rows_; ++r)
        out.push_back(row(r));
    return out;
}

std::string screen::text() { return join_trimmed(rows()); }

bool screen::bold(int r, int c) {
    if (!vs_ || r < 0 || r >= rows_ || c < 0 || c >= cols_)
        return false;
    VTermScreenCell cell;
    VTermPos pos = {r, c};
    if (!vterm_screen_get_cell(vs_, pos, &cell))
        return false;
    return cell.attrs.bold;
}

std::pair<int, int> screen::cursor() {
    if (!vt_)
        return {0, 0};
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return {pos.row, pos.col};
}

std::string screen::before_screen() const {
    size_t k = raw_.find(enter_alt);
    return clean_output(k == std::string::npos ? raw_ : raw_.substr(0, k));
}

std::string screen::after_screen() const {
    size_t on = raw_.rfind(enter_alt);
    size_t off = raw_.rfind(leave_alt);
    if (on == std::string::npos && off == std::string::npos)
        return clean_output(raw_);
    if (off == std::string::npos || (on != std::string::npos && on > off))
        return std::string();  // still on the alternate screen
    return clean_output(raw_.substr(off + alt_len));
}

std::string screen::dump() {
    std::string out;
    auto cur = cursor();
    out += "screen " + std::to_string(rows_) + "x" + std::to_string(cols_) + ", cursor (" +
           std::to_string(cur.first) + "," + std::to_string(cur.second) + ")";
    if (reaped_)
        out += ", exited with status " + std::to_string(status_code());
    if (!error_.empty())
        out += ", last error: " + error_;
    out += "\n";
    for (int r = 0; r < rows_; ++r) {
        char num[16];
        snprintf(num, sizeof num, "%2d%c|", r, r == cur.first ? '>' : ' ');
        out += num;
        out += rtrim(row(r));
        out += "\n";
    }
    return out;
}
