// Running children several at once from a poll loop: starting each with an
// argument vector, reading its output through a pipe kept for the next
// child, learning of its end when it comes (SIGCHLD, see
// base/child_end_signal.h), and ending those still running on every way out.
#include "copy/children.h"

#include "base/child_end_signal.h"
#include "base/ending_signal.h"
#include "base/owners.h"
#include "base/processors.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <stdexcept>

extern char **environ;

namespace {

// A spawn attribute or file-action object, destroyed when it goes.
template <class T, int (*init)(T *), int (*destroy)(T *)>
class spawn_object {
public:
    spawn_object() { ok_ = init(&obj_) == 0; }
    ~spawn_object()
    {
        if (ok_)
            destroy(&obj_);
    }
    spawn_object(const spawn_object &) = delete;
    spawn_object &operator=(const spawn_object &) = delete;

    bool ok() const { return ok_; }
    T *get() { return &obj_; }
    const T &get_const() const { return obj_; }

private:
    T obj_;
    bool ok_;
};
using spawn_actions = spawn_object<posix_spawn_file_actions_t, posix_spawn_file_actions_init,
                                   posix_spawn_file_actions_destroy>;
using spawn_attributes = spawn_object<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;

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

// What every child starts with: whatever this process ignores or blocks
// (the terminal's size signal, the ending signals held back while children
// run) is none of the child's business. Made once a run; `error` is 0 or
// why it could not be made.
struct child_attributes {
    spawn_attributes attrs;
    int error = 0;

    child_attributes()
    {
        sigset_t all, none;
        sigfillset(&all);
        sigemptyset(&none);
        error = attrs.ok() ? 0 : ENOMEM;
        if (!error)
            error = posix_spawnattr_setsigdefault(attrs.get(), &all);
        if (!error)
            error = posix_spawnattr_setsigmask(attrs.get(), &none);
        if (!error)
            error = posix_spawnattr_setflags(attrs.get(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
};

// The pipe a child writes its standard output and error into. This process
// keeps both ends, so that once a child has ended and what it left has been
// read, the same pipe serves the next child: a pipe made and closed for each
// child costs the starting thread more than the rest of a start. The read
// end never blocks. A process that a child leaves behind holding the write
// end would write into a later child's output; the programs run here (cp)
// leave none.
struct output_pipe {
    fd_owner read_end;
    fd_owner write_end;
    bool broken = false;  // a read failed or saw an end: not used again
    // What a child writing into this pipe starts with, made once: its
    // input from /dev/null, its output and error into the pipe.
    spawn_actions actions;
    bool actions_made = false;

    // Makes the actions for input from `null_in` once; 0 or the error.
    int make_actions(int null_in)
    {
        if (actions_made)
            return 0;
        int err = actions.ok() ? 0 : ENOMEM;
        if (!err)
            err = posix_spawn_file_actions_adddup2(actions.get(), null_in, STDIN_FILENO);
        if (!err)
            err = posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDOUT_FILENO);
        if (!err)
            err = posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDERR_FILENO);
        actions_made = err == 0;
        return err;
    }

    // A new pipe, or the error (errno) that prevented it.
    static int make(std::unique_ptr<output_pipe> &out)
    {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            return errno;
        auto made = std::make_unique<output_pipe>();
        made->read_end.reset(ends[0]);
        made->write_end.reset(ends[1]);
        if (!above_stdio(made->read_end) || !above_stdio(made->write_end))
            return errno;
        // Only the read end: a child writing a lot waits for the reader.
        if (fcntl(made->read_end.get(), F_SETFL, O_NONBLOCK) != 0)
            return errno;
        out = std::move(made);
        return 0;
    }
};

// The first line of a child's output that holds more than blanks. Only
// `keep` bytes of each end of a long line are kept (cut between whole
// characters of UTF-8), so that a child writing megabytes without a line
// feed costs no more memory than a short one.
class line_capture {
public:
    // All the memory it needs is taken here, so that feeding it never
    // allocates.
    explicit line_capture(size_t keep) : keep_(keep > 0 ? keep : 1)
    {
        tail_.reserve(3 * keep_ + 1);
        head_.reserve(keep_ + 1);
    }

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

// A child that runs: its process and the pipe it writes into. Whoever holds
// it is sure the child is gone once it goes: a child not yet reaped is ended
// (SIGTERM, then SIGKILL) and reaped.
class running_child {
public:
    running_child(size_t i, size_t keep) : index(i), capture(keep) {}
    ~running_child() { end_now(); }
    running_child(const running_child &) = delete;
    running_child &operator=(const running_child &) = delete;

    // Starts argv with `attrs` (child_attributes), its output going into
    // `pipe` (a new one when null) and its input from `null_in` (/dev/null,
    // opened once for the whole run); the child keeps the pipe until it is
    // given back. Returns 0, or fills r.reason and returns the error.
    int start(const std::vector<std::string> &argv, const posix_spawnattr_t *attrs, int null_in,
              std::unique_ptr<output_pipe> pipe, child_result &r);

    // Reads what the pipe holds.
    void read_output(char *buf, size_t size);
    // Reaps the child if it has ended; true once it has (or when it cannot
    // be waited for). Fills r with how it ended.
    bool reap(child_result &r);
    // Sends sig to a child not yet reaped.
    void signal(int sig) const;
    // Ends a child not yet reaped and reaps it: SIGTERM, CHILD_END_GRACE,
    // SIGKILL. Used on ways out that cannot wait for the child's own end.
    void end_now() noexcept;
    // The pipe of a child that has been reaped and whose output has been
    // read to what is there, for the next child; null when it cannot serve.
    std::unique_ptr<output_pipe> give_back_pipe()
    {
        if (running() || !pipe_ || pipe_->broken)
            return nullptr;
        return std::move(pipe_);
    }

    bool running() const { return pid_ > 0 && !reaped_; }
    bool output_open() const { return pipe_ && !pipe_->broken; }
    int output_fd() const { return pipe_->read_end.get(); }

    const size_t index;
    line_capture capture;
    bool may_have_ended = true;  // set by the loop's poll: its end may have come
    bool output_waits = true;    // set by the loop's poll: its pipe holds output

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int wstatus_ = 0;
    std::unique_ptr<output_pipe> pipe_;
};

int running_child::start(const std::vector<std::string> &argv, const posix_spawnattr_t *attrs,
                         int null_in, std::unique_ptr<output_pipe> pipe, child_result &r)
{
    if (argv.empty()) {
        r.reason = "no program to run";
        return EINVAL;
    }
    const std::string &program = argv[0];

    int err = pipe ? 0 : output_pipe::make(pipe);
    if (!err)
        err = pipe->make_actions(null_in);
    if (err) {
        r.reason = system_error(program, err);
        return err;
    }

    std::vector<char *> args;
    args.reserve(argv.size() + 1);
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    err = posix_spawnp(&pid, program.c_str(), &pipe->actions.get_const(), attrs, args.data(), environ);
    pipe_ = std::move(pipe);
    if (err) {
        r.reason = err == ENOENT ? program + ": not found" : system_error(program, err);
        return err;
    }
    pid_ = pid;
    return 0;
}

void running_child::read_output(char *buf, size_t size)
{
    if (!output_open())
        return;
    for (;;) {
        ssize_t n = read(pipe_->read_end.get(), buf, size);
        if (n > 0) {
            capture.feed(buf, static_cast<size_t>(n));
            if (static_cast<size_t>(n) < size)
                return;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return;
        pipe_->broken = true;  // a pipe that cannot be read
        return;
    }
}

bool running_child::reap(child_result &r)
{
    if (reaped_)
        return true;
    pid_t got;
    do
        got = waitpid(pid_, &wstatus_, WNOHANG);
    while (got < 0 && errno == EINTR);
    if (got == 0)
        return false;
    reaped_ = true;
    if (got < 0) {
        // Someone else reaped it; all that is known is that it ran.
        r.end = CHILD_EXITED;
        r.status = -1;
    } else if (WIFSIGNALED(wstatus_)) {
        r.end = CHILD_KILLED;
        r.status = WTERMSIG(wstatus_);
    } else {
        r.end = CHILD_EXITED;
        r.status = WEXITSTATUS(wstatus_);
    }
    return true;
}

void running_child::signal(int sig) const
{
    if (running())
        kill(pid_, sig);
}

// Waits up to `ms` milliseconds for the end of a child (or 10 ms, where no
// signal says when one ends).
void wait_for_ends(int ms)
{
    int wake = child_end_signal::watch::fd();
    struct pollfd fd = {wake, POLLIN, 0};
    poll(&fd, wake >= 0 ? 1 : 0, wake >= 0 || ms < 10 ? ms : 10);
    child_end_signal::watch::drain();
}

// Ends every child not yet reaped and reaps them, filling results by index
// (nullptr: results are not kept). All are asked at once; those still
// there after the grace are killed; a child that even then does not end
// (stuck in the kernel) is left after a last bounded wait.
void end_children(const std::vector<running_child *> &children, std::vector<child_result> *results)
{
    using clock = std::chrono::steady_clock;
    child_result scratch;
    auto result_of = [&](running_child *c) -> child_result & {
        return results ? (*results)[c->index] : scratch;
    };
    auto reap_all = [&] {
        bool left = false;
        for (running_child *c : children)
            if (c->running() && !c->reap(result_of(c)))
                left = true;
        return left;
    };
    for (running_child *c : children)
        c->signal(SIGTERM);
    for (int sig : {SIGKILL, 0}) {
        const auto until = clock::now() + (sig ? CHILD_END_GRACE : std::chrono::milliseconds(5000));
        while (reap_all() && clock::now() < until) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock::now());
            wait_for_ends(static_cast<int>(left.count()) + 1);
        }
        if (!sig || !reap_all())
            break;
        for (running_child *c : children)
            c->signal(sig);
    }
    if (results)
        for (running_child *c : children)
            (*results)[c->index].first_line = c->capture.line();
}

void running_child::end_now() noexcept
{
    if (!running())
        return;
    try {
        end_children({this}, nullptr);
    } catch (...) {
        // No memory even for that: kill it outright and wait for it.
        kill(pid_, SIGKILL);
        while (waitpid(pid_, &wstatus_, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
    }
}

// A failure to start that says only that too much runs at the moment.
bool for_lack_of_room(int err)
{
    return err == EMFILE || err == ENFILE || err == EAGAIN || err == ENOMEM;
}

// Passes on the oldest child running, at most once per interval; one left
// out is passed on once the interval is over (due_in_ms says when).
class running_pace {
public:
    running_pace(const std::function<void(size_t)> &show, std::chrono::nanoseconds interval)
        : show_(show), interval_(interval)
    {
    }

    void now_oldest(size_t i)
    {
        if (!show_ || (have_last_ && i == last_shown_ && !have_pending_))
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
        if (have_last_ && now - last_ < interval_)
            return;
        have_pending_ = false;
        if (have_last_ && pending_ == last_shown_)
            return;
        have_last_ = true;
        last_ = now;
        last_shown_ = pending_;
        show_(pending_);
    }

    // Milliseconds until a left-out one is due (rounded up), or -1 when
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
    bool have_last_ = false;
    std::chrono::steady_clock::time_point last_;
    size_t last_shown_ = 0;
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

using child_list = std::vector<std::unique_ptr<running_child>>;

std::vector<running_child *> pointers(const child_list &live)
{
    std::vector<running_child *> all;
    for (const std::unique_ptr<running_child> &c : live)
        all.push_back(c.get());
    return all;
}

// The loop of run_children, apart so that every way out of it passes the
// caller's cleanup.
class children_loop {
public:
    children_loop(size_t count, int at_once, const child_hooks &hooks, size_t keep, children_run &run)
        : count_(count),
          most_(at_once > 1 ? static_cast<size_t>(at_once) : 1),
          hooks_(hooks),
          keep_(keep),
          run_(run),
          pace_(hooks.running, hooks.pace)
    {
        run_.results.resize(count);
        watch_fd_ = hooks.on_watch ? hooks.watch_fd : -1;
        live_.reserve(most_);
        fds_.reserve(2 * most_ + 2);
        spare_pipes_.reserve(most_);
        argv_.reserve(8);
    }

    void go();
    child_list &live() { return live_; }

private:
    void start_what_may();
    void start_one();
    bool watch();
    void finish_ended();
    void end_running();
    void note_oldest();

    const size_t count_;
    const size_t most_;
    const child_hooks &hooks_;
    const size_t keep_;
    children_run &run_;
    running_pace pace_;
    child_list live_;
    std::vector<struct pollfd> fds_;
    std::vector<std::unique_ptr<output_pipe>> spare_pipes_;  // pipes of children that have ended
    std::vector<std::string> argv_;
    bool blocked_ = false;  // the next one waits for a running child to end
    bool stopping_ = false; // no more starts (memory ran out, or asked)
    int watch_fd_ = -1;
    fd_owner null_in_;  // /dev/null, every child's input
    child_attributes attrs_;
    char buf_[65536];
};

void children_loop::go()
{
    for (;;) {
        if (int sig = ending_signal::pending()) {
            run_.stop = run_stop::signal;
            run_.signal = sig;
            end_running();
            return;
        }
        start_what_may();
        if (live_.empty())
            return;
        pace_.flush();
        if (watch()) {
            switch (hooks_.on_watch()) {
            case run_control::go_on:
                break;
            case run_control::stop_watching:
                watch_fd_ = -1;
                break;
            case run_control::stop_starting:
                stopping_ = true;
                if (run_.stop == run_stop::none)
                    run_.stop = run_stop::asked;
                break;
            case run_control::end_running:
                if (run_.stop == run_stop::none)
                    run_.stop = run_stop::asked;
                end_running();
                return;
            }
        }
        finish_ended();
    }
}

void children_loop::start_what_may()
{
    while (!blocked_ && !stopping_ && run_.turns < count_ && live_.size() < most_) {
        try {
            start_one();
        } catch (const std::bad_alloc &) {
            // Fewer at once when memory is short; with none running to wait
            // for, no more.
            if (live_.empty()) {
                stopping_ = true;
                run_.stop = run_stop::memory;
            } else {
                blocked_ = true;
            }
        }
    }
}

void children_loop::start_one()
{
    const size_t i = run_.turns;
    argv_.clear();
    child_turn turn = hooks_.prepare ? hooks_.prepare(i, argv_) : child_turn::skip;
    if (turn == child_turn::wait) {
        if (live_.empty())
            throw std::logic_error("a child waits for others with none running");
        blocked_ = true;
        return;
    }
    if (turn == child_turn::skip) {
        ++run_.turns;
        return;
    }
    // Owned before it starts, so that no started child is ever without an
    // owner; live_ has room for it (reserved).
    live_.push_back(std::make_unique<running_child>(i, keep_));
    child_result r;
    int err = 0;
    if (!null_in_) {
        null_in_.reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!null_in_ || !above_stdio(null_in_)) {
            err = errno;
            null_in_.reset();
            r.reason = system_error("/dev/null", err);
        }
    }
    if (!err) {
        std::unique_ptr<output_pipe> pipe;
        if (!spare_pipes_.empty()) {
            pipe = std::move(spare_pipes_.back());
            spare_pipes_.pop_back();
        }
        err = attrs_.error;
        if (err)
            r.reason = system_error(argv_.empty() ? "child" : argv_[0], err);
        else
            err = live_.back()->start(argv_, &attrs_.attrs.get_const(), null_in_.get(), std::move(pipe), r);
    }
    if (err == 0) {
        ++run_.turns;
        if (hooks_.started)
            hooks_.started(i);
        note_oldest();
        return;
    }
    live_.pop_back();
    if (for_lack_of_room(err) && !live_.empty()) {
        blocked_ = true;
    } else if (err == ENOMEM) {
        stopping_ = true;
        run_.stop = run_stop::memory;
    } else {
        run_.results[i] = std::move(r);
        ++run_.turns;
    }
}

// Waits for output, a child's end, an ending signal or the watched
// descriptor; true when the watched descriptor is readable. Notes in each
// child whether it may have ended.
bool children_loop::watch()
{
    fds_.clear();
    int timeout = pace_.due_in_ms();
    for (const std::unique_ptr<running_child> &c : live_)
        if (c->output_open())
            fds_.push_back({c->output_fd(), POLLIN, 0});
    const size_t end_slot = fds_.size();
    const int end_fd = child_end_signal::watch::fd();
    if (end_fd >= 0) {
        fds_.push_back({end_fd, POLLIN, 0});
        // Should a word of an end be lost (read by a run nested in a hook),
        // the children are still looked at once a second.
        timeout = sooner(timeout, 1000);
    } else {
        timeout = sooner(timeout, 2);  // no word of an end: look again soon
    }
    if (ending_signal::wake_fd() >= 0)
        fds_.push_back({ending_signal::wake_fd(), POLLIN, 0});
    if (watch_fd_ >= 0)
        fds_.push_back({watch_fd_, POLLIN, 0});
    int ready = poll(fds_.data(), fds_.size(), timeout);
    if (ready < 0 && errno != EINTR)
        poll(nullptr, 0, 10);  // out of kernel memory: wait a little rather than spin
    // The signal is cleared before the children are looked at, so that an
    // end that comes meanwhile wakes the next poll.
    const bool ended = end_fd < 0 || ready <= 0 || fds_[end_slot].revents != 0;
    if (ended)
        child_end_signal::watch::drain();
    // The output pipes come first in fds_, in the children's order.
    size_t slot = 0;
    for (const std::unique_ptr<running_child> &c : live_) {
        c->may_have_ended = ended;
        c->output_waits = c->output_open() && (ready < 0 || fds_[slot++].revents != 0);
    }
    return ready > 0 && watch_fd_ >= 0 && fds_.back().revents != 0;
}

void children_loop::finish_ended()
{
    for (size_t k = 0; k < live_.size();) {
        running_child &c = *live_[k];
        if (c.output_waits)
            c.read_output(buf_, sizeof buf_);
        child_result &r = run_.results[c.index];
        // A child is done once reaped and its output read to what is there:
        // once it has ended, all it wrote is in the pipe.
        if (!c.may_have_ended || !c.reap(r)) {
            ++k;
            continue;
        }
        c.read_output(buf_, sizeof buf_);
        try {
            r.first_line = c.capture.line();
            if (hooks_.ended)
                hooks_.ended(c.index, r);
        } catch (const std::bad_alloc &) {
            stopping_ = true;
            run_.stop = run_stop::memory;
        }
        if (std::unique_ptr<output_pipe> pipe = c.give_back_pipe())
            spare_pipes_.push_back(std::move(pipe));  // room reserved
        live_.erase(live_.begin() + static_cast<std::ptrdiff_t>(k));
        blocked_ = false;
        if (!live_.empty())
            note_oldest();
    }
}

void children_loop::note_oldest()
{
    size_t oldest = live_.front()->index;
    for (const std::unique_ptr<running_child> &c : live_)
        oldest = c->index < oldest ? c->index : oldest;
    pace_.now_oldest(oldest);
}

void children_loop::end_running()
{
    for (const std::unique_ptr<running_child> &c : live_)
        if (c->output_open())
            c->read_output(buf_, sizeof buf_);
    end_children(pointers(live_), &run_.results);
    // Cut: those running now that did not end well, and any that a signal
    // ended before (Ctrl-C reaches the children through the terminal, and
    // one may have been reaped before the program's own signal was seen).
    std::vector<bool> was_running(run_.turns, false);
    for (const std::unique_ptr<running_child> &c : live_)
        was_running[c->index] = true;
    for (size_t i = 0; i < run_.turns; ++i) {
        const child_result &r = run_.results[i];
        if ((was_running[i] && !child_succeeded(r)) || r.end == CHILD_KILLED)
            run_.cut.push_back(i);
    }
    live_.clear();
}

}  // namespace

children_run run_children(size_t count, int at_once, const child_hooks &hooks, size_t keep)
{
    children_run run;
    ending_signal::hold held;
    child_end_signal::watch ends;
    children_loop loop(count, at_once, hooks, keep, run);
    try {
        loop.go();
    } catch (...) {
        // All that run are ended at once, not one grace after another.
        end_children(pointers(loop.live()), nullptr);
        throw;
    }
    return run;
}

child_result run_child(const std::vector<std::string> &argv, size_t keep)
{
    child_hooks hooks;
    hooks.prepare = [&](size_t, std::vector<std::string> &out) {
        out = argv;
        return child_turn::run;
    };
    children_run run = run_children(1, 1, hooks, keep);
    return std::move(run.results[0]);
}

int copies_at_once()
{
    const int n = processors_allowed();
    return n > 8 ? 8 : n;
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
