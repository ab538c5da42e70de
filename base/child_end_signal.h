// A child's end learnt at once and for the price of a signal: while a
// `watch` lives, SIGCHLD wakes a poll through a pipe, so that a loop
// watching many children needs no descriptor of its own for each. Nothing
// here draws; the handler side is safe inside a signal handler, on any
// thread.
#ifndef BRINDEL_BASE_CHILD_END_SIGNAL_H
#define BRINDEL_BASE_CHILD_END_SIGNAL_H

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace child_end_signal {

namespace detail {
// The handler writes into the pipe only while `active`; `in_handler`
// counts handlers between their look at `active` and their write, so that
// the pipe is closed only once none can write into it (or into a
// descriptor that took its number).
inline std::atomic<bool> active{false};
inline std::atomic<int> in_handler{0};
inline int wake_read = -1;
inline int wake_write = -1;

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the handler may touch only lock-free atomics");

inline void on_child_end(int) noexcept
{
    int saved = errno;
    in_handler.fetch_add(1);
    if (active.load()) {
        char byte = 1;
        ssize_t n = write(wake_write, &byte, 1);  // a full pipe is awake already
        (void)n;
    }
    in_handler.fetch_sub(1);
    errno = saved;
}
}  // namespace detail

// For as long as it lives, SIGCHLD is this process's own and wakes fd().
// Watches do not nest: an inner one does nothing and shares the outer one's
// descriptor. Where no pipe can be had, fd() is -1 and the caller looks for
// ends on its own.
class watch {
public:
    watch() noexcept
    {
        if (detail::active.load() || detail::wake_read >= 0)
            return;
        int ends[2];
        if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        detail::wake_read = ends[0];
        detail::wake_write = ends[1];
        struct sigaction sa = {};
        sa.sa_handler = detail::on_child_end;
        sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
        sigemptyset(&sa.sa_mask);
        detail::active.store(true);
        if (sigaction(SIGCHLD, &sa, &old_) != 0) {
            detail::active.store(false);
            close_pipe();
            return;
        }
        owner_ = true;
    }
    ~watch()
    {
        if (!owner_)
            return;
        sigaction(SIGCHLD, &old_, nullptr);
        detail::active.store(false);
        while (detail::in_handler.load() != 0)
            std::this_thread::yield();
        close_pipe();
    }
    watch(const watch &) = delete;
    watch &operator=(const watch &) = delete;

    // Readable once a child has ended since the last drain.
    static int fd() noexcept { return detail::active.load() ? detail::wake_read : -1; }

    // Empties the pipe: what it held has been seen.
    static void drain() noexcept
    {
        char buf[64];
        if (fd() >= 0)
            while (read(detail::wake_read, buf, sizeof buf) > 0) {
            }
    }

private:
    static void close_pipe() noexcept
    {
        close(detail::wake_read);
        close(detail::wake_write);
        detail::wake_read = detail::wake_write = -1;
    }

    bool owner_ = false;
    struct sigaction old_ = {};
};

}  // namespace child_end_signal

#endif
