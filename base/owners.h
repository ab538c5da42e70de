// Owners of descriptors and directory streams: each closes what it holds
// when it goes, so that no return, failure or exception leaks one.
#ifndef BRINDEL_BASE_OWNERS_H
#define BRINDEL_BASE_OWNERS_H

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

class fd_owner {
public:
    explicit fd_owner(int fd = -1) : fd_(fd) {}
    ~fd_owner() { reset(); }
    fd_owner(const fd_owner &) = delete;
    fd_owner &operator=(const fd_owner &) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the held descriptor, keeping errno: callers read the errno of
    // the call that failed, not of a close in between.
    void reset(int fd = -1)
    {
        if (fd_ >= 0) {
            int saved = errno;
            close(fd_);
            errno = saved;
        }
        fd_ = fd;
    }

private:
    int fd_;
};

struct dir_closer {
    void operator()(DIR *dir) const { closedir(dir); }
};

// An open directory stream, closed when the handle goes.
using dir_handle = std::unique_ptr<DIR, dir_closer>;

#endif
