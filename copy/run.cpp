#include "copy/run.h"

#include "base/owners.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <memory>

extern char **environ;

namespace {

// The spawn attribute and file-action objects, destroyed when they go.
class spawn_actions {
public:
    spawn_actions() { ok_ = posix_spawn_file_actions_init(&fa_) == 0; }
    ~spawn_actions()
    {
        if (ok_)
            posix_spawn_file_actions_destroy(&fa_);
    }
    spawn_actions(const spawn_actions &) = delete;
    spawn_actions &operator=(const spawn_actions &) = delete;

    bool ok() const { return ok_; }
    posix_spawn_file_actions_t *get() { return &fa_; }

private:
    posix_spawn_file_actions_t fa_;
    bool ok_;
};

class spawn_attributes {
public:
    spawn_attributes() { ok_ = posix_spawnattr_init(&attr_) == 0; }
    ~spawn_attributes()
    {
        if (ok_)
            posix_spawnattr_destroy(&attr_);
    }
    spawn_attributes(const spawn_attributes &) = delete;
    spawn_attributes &operator=(const spawn_attributes &) = delete;

    bool ok() const { return ok_; }
    posix_spawnattr_t *get() { return &attr_; }

private:
    posix_spawnattr_t attr_;
    bool ok_;
};

// Moves a descriptor above the three standard ones (close-on-exec kept), so
// that the dup2 actions of the child always make a fresh copy without
// close-on-exec. Returns false when no descriptor is left.
bool above_stdio(fd_owner &fd)
{
    if (fd.get() > STDERR_FILENO)
        return true;
    int moved = fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0)
        return false;
    fd.reset(moved);
    return true;
}

std::string system_error(const std::string &what, int err)
{
    return what + ": " + strerror(err);
}

}  // namespace

std::string cp_flag_word(bool keep_attr, bool make_backups)
{
    std::string word = keep_attr ? "-a" : "-dR";
    if (make_backups)
        word += 'b';
    return word + 'T';
}

namespace {

// dir "/" name. A result that begins with "-" (a relative dir such as
// "-src") gets "./" in front, so that cp never reads it as options.
std::string copy_path(const std::string &dir, const std::string &name)
{
    std::string path = dir + "/" + name;
    if (path[0] == '-')
        path.insert(0, "./");
    return path;
}

}  // namespace

std::vector<std::string> cp_command(bool keep_attr, bool make_backups, const std::string &src_dir,
                                    const std::string &dst_dir, const std::string &name)
{
    return {"cp", cp_flag_word(keep_attr, make_backups), copy_path(src_dir, name),
            copy_path(dst_dir, name)};
}

namespace {

// The first line of a child's output that holds more than blanks. Only
// `keep` bytes of each end of a long line are kept (cut between whole
// characters of UTF-8), so that a child writing megabytes without a line
// feed costs no more memory than a short one.
class line_capture {
public:
    explicit line_capture(size_t keep) : keep_(keep > 0 ? keep : 1) {}

    void feed(const char *p, size_t n)
    {
        for (size_t i = 0; i < n && !done_; ++i) {
            char c = p[i];
            if (c == '\n') {
                if (text_)
                    done_ = true;
                else
                    clear();
                continue;
            }
            tail_ += c;
            if (c != ' ' && c != '\t' && c != '\r')
                text_ = true;
            if (tail_.size() >= 3 * keep_)
                trim();
        }
    }

    std::string line()
    {
        if (!text_)
            return std::string();
        if (cut_ || tail_.size() > 2 * keep_)
            trim();
        return cut_ ? head_ + "..." + tail_ : tail_;
    }

private:
    static bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

    // Moves the start into head_ (once) and keeps only the last `keep`
    // bytes of the rest.
    void trim()
    {
        if (!cut_) {
            size_t end = keep_;
            while (end > 0 && continuation(tail_[end]))
                --end;
            head_.assign(tail_, 0, end);
            tail_.erase(0, end);
            cut_ = true;
        }
        if (tail_.size() > keep_) {
            size_t from = tail_.size() - keep_;
            while (from < tail_.size() && continuation(tail_[from]))
                ++from;
            tail_.erase(0, from);
        }
    }

    void clear()
    {
        head_.clear();
        tail_.clear();
        cut_ = false;
        text_ = false;
    }

    size_t keep_;
    std::string head_;
    std::string tail_;
    bool cut_ = false;   // the middle of the line was dropped
    bool text_ = false;  // the line holds more than blanks
    bool done_ = false;
};

// A child that runs, with the read end of its output pipe.
struct running_child {
    size_t index;
    pid_t pid;
    fd_owner out;
    line_capture capture;
    bool output_ended = false;

    running_child(size_t i, pid_t p, fd_owner &fd, size_t keep)
        : index(i), pid(p), out(fd.release()), capture(keep)
    {
    }
};

// Starts argv with its output going into a new pipe. On success sets pid
// and out and returns 0; otherwise fills r.reason and returns the error.
int start_child(const std::vector<std::string> &argv, pid_t &pid, fd_owner &out, child_result &r)
{
    if (argv.empty()) {
        r.reason = "no program to run";
        return EINVAL;
    }
    const std::string &program = argv[0];

    fd_owner null_in(open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!null_in || !above_stdio(null_in)) {
        int err = errno;
        r.reason = system_error("/dev/null", err);
        return err;
    }
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        int err = errno;
        r.reason = system_error(program, err);
        return err;
    }
    fd_owner out_read(ends[0]);
    fd_owner out_write(ends[1]);
    if (!above_stdio(out_read) || !above_stdio(out_write)) {
        int err = errno;
        r.reason = system_error(program, err);
        return err;
    }

    spawn_actions actions;
    spawn_attributes attrs;
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    int err = 0;
    if (!actions.ok() || !attrs.ok())
        err = ENOMEM;
    if (!err)
        err = posix_spawn_file_actions_adddup2(actions.get(), null_in.get(), STDIN_FILENO);
    if (!err)
        err = posix_spawn_file_actions_adddup2(actions.get(), out_write.get(), STDOUT_FILENO);
    if (!err)
        err = posix_spawn_file_actions_adddup2(actions.get(), out_write.get(), STDERR_FILENO);
    // Whatever this process ignores or blocks (the terminal's size signal,
    // for one) is none of the child's business.
    if (!err)
        err = posix_spawnattr_setsigdefault(attrs.get(), &all);
    if (!err)
        err = posix_spawnattr_setsigmask(attrs.get(), &none);
    if (!err)
        err = posix_spawnattr_setflags(attrs.get(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    if (err) {
        r.reason = system_error(program, err);
        return err;
    }

    std::vector<char *> args;
    args.reserve(argv.size() + 1);
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    err = posix_spawnp(&pid, program.c_str(), actions.get(), attrs.get(), args.data(), environ);
    // From here on only the child holds the write end, so that the pipe
    // reads end of file once the child (and anything it left running with
    // that descriptor) is gone.
    out_write.reset();
    null_in.reset();
    if (err) {
        r.reason = err == ENOENT ? program + ": not found" : system_error(program, err);
        return err;
    }
    out.reset(out_read.release());
    return 0;
}

// A failure to start that says only that too much runs at the moment.
bool for_lack_of_room(int err)
{
    return err == EMFILE || err == ENFILE || err == EAGAIN || err == ENOMEM;
}

// Reaps the child once its output has ended. False while it still runs.
bool reap(running_child &c, child_result &r)
{
    int wstatus = 0;
    pid_t got;
    do
        got = waitpid(c.pid, &wstatus, WNOHANG);
    while (got < 0 && errno == EINTR);
    if (got == 0)
        return false;
    r.first_line = c.capture.line();
    if (got < 0) {
        // Someone else reaped it; all that is known is that it ran.
        r.end = CHILD_EXITED;
        r.status = -1;
    } else if (WIFSIGNALED(wstatus)) {
        r.end = CHILD_KILLED;
        r.status = WTERMSIG(wstatus);
    } else {
        r.end = CHILD_EXITED;
        r.status = WEXITSTATUS(wstatus);
    }
    return true;
}

// Passes on the child started last, at most once per interval; one left
// out is passed on once the interval is over (due_in says when).
class start_pace {
public:
    start_pace(const std::function<void(size_t)> &show, std::chrono::nanoseconds interval)
        : show_(show), interval_(interval)
    {
    }

    void started(size_t i)
    {
        if (!show_)
            return;
        pending_ = i;
        have_pending_ = true;
        flush();
    }

    // Shows the one left out when its time has come.
    void flush()
    {
        if (!have_pending_)
            return;
        auto now = std::chrono::steady_clock::now();
        if (shown_ && now - last_ < interval_)
            return;
        shown_ = true;
        last_ = now;
        have_pending_ = false;
        show_(pending_);
    }

    // Milliseconds until a left-out start is due (rounded up), or -1 when
    // none waits.
    int due_in_ms() const
    {
        if (!have_pending_)
            return -1;
        auto left = interval_ - (std::chrono::steady_clock::now() - last_);
        if (left <= std::chrono::nanoseconds::zero())
            return 0;
        return static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(left + std::chrono::microseconds(999))
                .count());
    }

private:
    const std::function<void(size_t)> &show_;
    std::chrono::nanoseconds interval_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point last_;
    bool have_pending_ = false;
    size_t pending_ = 0;
};

// Shortest timeout taken, -1 meaning none.
int sooner(int a, int b)
{
    if (a < 0)
        return b;
    if (b < 0)
        return a;
    return a < b ? a : b;
}

}  // namespace

std::vector<std::string> cp_command_now(bool keep_attr, bool make_backups,
                                        const std::string &src_dir, const std::string &dst_dir,
                                        const std::string &name)
{
    std::vector<std::string> argv = cp_command(keep_attr, make_backups, src_dir, dst_dir, name);
    struct stat st;
    if (lstat(argv[3].c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        argv.insert(argv.begin() + 2, "--remove-destination");
    return argv;
}

std::vector<child_result> run_children(size_t count, int at_once,
                                       const std::function<std::vector<std::string>(size_t)> &argv_of,
                                       const std::function<void(size_t)> &started,
                                       std::chrono::nanoseconds pace, size_t keep)
{
    std::vector<child_result> results(count);
    const size_t most = at_once > 1 ? static_cast<size_t>(at_once) : 1;
    std::vector<std::unique_ptr<running_child>> live;
    start_pace shown(started, pace);
    size_t next = 0;
    bool no_room = false;  // the last start failed for lack of room; wait for one to end
    std::vector<struct pollfd> fds;
    char buf[65536];

    for (;;) {
        while (!no_room && next < count && live.size() < most) {
            child_result r;
            pid_t pid = -1;
            fd_owner out;
            int err = start_child(argv_of(next), pid, out, r);
            if (err == 0) {
                live.push_back(std::make_unique<running_child>(next, pid, out, keep));
                shown.started(next);
                ++next;
            } else if (for_lack_of_room(err) && !live.empty()) {
                no_room = true;
            } else {
                results[next++] = std::move(r);
            }
        }
        if (live.empty())
            break;

        shown.flush();
        fds.clear();
        int timeout = shown.due_in_ms();
        for (const std::unique_ptr<running_child> &c : live) {
            if (c->output_ended)
                timeout = sooner(timeout, 2);  // its end is near: look again soon
            else
                fds.push_back({c->out.get(), POLLIN, 0});
        }
        int ready = poll(fds.data(), fds.size(), timeout);
        if (ready < 0 && errno != EINTR)
            poll(nullptr, 0, 10);  // out of kernel memory: wait a little rather than spin

        size_t f = 0;
        for (const std::unique_ptr<running_child> &c : live) {
            if (c->output_ended)
                continue;
            const struct pollfd &p = fds[f++];
            if (ready <= 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)))
                continue;
            ssize_t n = read(c->out.get(), buf, sizeof buf);
            if (n > 0) {
                c->capture.feed(buf, static_cast<size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                c->output_ended = true;
                c->out.reset();
            }
        }

        for (size_t i = 0; i < live.size();) {
            running_child &c = *live[i];
            if (c.output_ended && reap(c, results[c.index])) {
                live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
                no_room = false;
            } else {
                ++i;
            }
        }
    }
    return results;
}

child_result run_child(const std::vector<std::string> &argv, size_t keep)
{
    std::vector<child_result> r =
        run_children(1, 1, [&](size_t) { return argv; }, nullptr, std::chrono::nanoseconds::zero(), keep);
    return std::move(r[0]);
}

int copies_at_once()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    int n = CPU_COUNT(&set);
    return n < 1 ? 1 : n > 8 ? 8 : n;
}

namespace {

// True when one of the two directories is the other or lies inside it (or
// when that cannot be told): then a copy can read what another writes.
bool trees_overlap(const std::string &a, const std::string &b)
{
    char *ra = realpath(a.c_str(), nullptr);
    char *rb = realpath(b.c_str(), nullptr);
    bool overlap = true;
    if (ra && rb) {
        std::string x = ra, y = rb;
        auto inside = [](const std::string &inner, const std::string &outer) {
            return inner == outer || outer == "/" ||
                   (inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
                    inner[outer.size()] == '/');
        };
        overlap = inside(x, y) || inside(y, x);
    }
    free(ra);
    free(rb);
    return overlap;
}

// The Dst item of a name: its parent directory (device, inode) and bare name.
struct dst_item {
    dev_t dev;
    ino_t ino;
    std::string bare;
    bool operator<(const dst_item &o) const
    {
        if (dev != o.dev)
            return dev < o.dev;
        if (ino != o.ino)
            return ino < o.ino;
        return bare < o.bare;
    }
};

bool dst_item_of(const std::string &dst_dir, const std::string &name, dst_item &item)
{
    size_t slash = name.rfind('/');
    std::string parent = slash == std::string::npos ? dst_dir : copy_path(dst_dir, name.substr(0, slash));
    struct stat st;
    if (stat(parent.c_str(), &st) != 0)
        return false;
    item.dev = st.st_dev;
    item.ino = st.st_ino;
    item.bare = slash == std::string::npos ? name : name.substr(slash + 1);
    return true;
}

bool same_src_item(const std::string &src_dir, const std::string &a, const std::string &b)
{
    struct stat sa, sb;
    return lstat(copy_path(src_dir, a).c_str(), &sa) == 0 &&
           lstat(copy_path(src_dir, b).c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace

copy_outcome copy_entries(const copy_request &req, const std::vector<std::string> &names,
                          int at_once, const std::function<void(const std::string &)> &copying,
                          std::chrono::nanoseconds pace, size_t keep)
{
    const size_t n = names.size();
    // Which earlier name holds each name's Dst item (n: none).
    std::vector<size_t> holder(n, n);
    std::vector<size_t> to_run;
    std::map<dst_item, size_t> first_of;
    for (size_t i = 0; i < n; ++i) {
        dst_item item;
        if (dst_item_of(req.dst_dir, names[i], item)) {
            auto taken = first_of.emplace(item, i);
            if (!taken.second) {
                holder[i] = taken.first->second;
                continue;
            }
        }
        to_run.push_back(i);
    }

    if (trees_overlap(req.src_dir, req.dst_dir))
        at_once = 1;
    std::vector<child_result> ran = run_children(
        to_run.size(), at_once,
        [&](size_t k) {
            return cp_command_now(req.keep_attr, req.make_backups, req.src_dir, req.dst_dir,
                                  names[to_run[k]]);
        },
        [&](size_t k) {
            if (copying)
                copying(names[to_run[k]]);
        },
        pace, keep);

    copy_outcome out;
    out.results.resize(n);
    for (size_t k = 0; k < to_run.size(); ++k)
        out.results[to_run[k]] = std::move(ran[k]);
    for (size_t i = 0; i < n; ++i) {
        size_t h = holder[i];
        if (h == n)
            continue;
        if (same_src_item(req.src_dir, names[h], names[i])) {
            out.results[i] = out.results[h];
        } else {
            out.results[i] = child_result();
            out.results[i].reason = "same Dst item as " + names[h];
        }
    }
    for (const child_result &r : out.results)
        if (!child_succeeded(r) && out.failed++ == 0)
            out.first_failure = failure_text("cp", r);
    return out;
}

bool child_succeeded(const child_result &r)
{
    return r.end == CHILD_EXITED && r.status == 0;
}

std::string failure_text(const std::string &program, const child_result &r)
{
    if (r.end == CHILD_NOT_STARTED)
        return r.reason;
    if (!r.first_line.empty())
        return r.first_line;
    if (r.end == CHILD_KILLED)
        return program + ": killed by signal " + std::to_string(r.status);
    if (r.status < 0)
        return program + ": exit status unknown";
    return program + ": exited with status " + std::to_string(r.status);
}
