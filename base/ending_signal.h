// A signal that ends the program, held back while children run: the
// handler of an ending signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT) hands it
// to the work that started the children, which ends and reaps them before
// the program ends by that signal. Nothing here draws; the handler side is
// safe inside a signal handler.
#ifndef BRINDEL_BASE_ENDING_SIGNAL_H
#define BRINDEL_BASE_ENDING_SIGNAL_H

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace ending_signal {

namespace detail {
// Written by the main thread while the ending signals are blocked, read by
// the handler; the pipe's write end is the handler's only way to wake a
// poll that is waiting.
inline volatile sig_atomic_t holding = 0;
inline volatile sig_atomic_t pending = 0;
inline int wake_read = -1;
inline int wake_write = -1;

inline void block_ending(sigset_t &old)
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &old);
}
}  // namespace detail

// From a signal handler: when a hold is in force, notes the signal (the
// first one that came), wakes the waiting work and returns true; the
// handler then returns and the program goes on until the work has ended
// its children. False when nothing holds signals back.
inline bool defer(int sig) noexcept
{
    if (!detail::holding)
        return false;
    int saved = errno;
    if (!detail::pending)
        detail::pending = sig;
    if (detail::wake_write >= 0) {
        char byte = 1;
        ssize_t n = write(detail::wake_write, &byte, 1);  // a full pipe is awake already
        (void)n;
    }
    errno = saved;
    return true;
}

// The signal that came while held (0: none).
inline int pending() noexcept
{
    return detail::pending;
}

// The descriptor a poll watches to wake when a signal came (-1 when no
// hold is in force or no pipe could be had: then poll's EINTR wakes it).
inline int wake_fd() noexcept
{
    return detail::wake_read;
}

// Holds the ending signals back for as long as it lives, on the main
// thread (the only one that receives them). Holds do not nest: an inner
// one does nothing. A signal that came stays pending() after the hold has
// gone, for the caller to end the program by it.
class hold {
public:
    hold() noexcept
    {
        if (detail::holding)
            return;
        owner_ = true;
        sigset_t old;
        detail::block_ending(old);
        int ends[2];
        if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
            detail::wake_read = ends[0];
            detail::wake_write = ends[1];
        }
        detail::pending = 0;
        detail::holding = 1;
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    ~hold()
    {
        if (!owner_)
            return;
        sigset_t old;
        detail::block_ending(old);
        detail::holding = 0;
        if (detail::wake_read >= 0) {
            close(detail::wake_read);
            close(detail::wake_write);
        }
        detail::wake_read = detail::wake_write = -1;
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    hold(const hold &) = delete;
    hold &operator=(const hold &) = delete;

private:
    bool owner_ = false;
};

}  // namespace ending_signal

#endif
