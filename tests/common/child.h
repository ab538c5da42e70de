// Running a piece of a test in a child process, as this user or as an unprivileged one; the
// PATH that children find their programs on.
//
//   int status;
//   std::string out = in_child([&](int fd) { ... write(fd, ...) ... }, status);
//   std::string out = in_child(body, status, as_user::unprivileged);
//
// Root passes every permission check, so a test that needs one to fail runs its body, or the
// program it starts, as uid and gid 65534 with no groups when the tests run as root; run as
// another user, the tests are already unprivileged and it runs as that user.
#ifndef BRINDEL_TESTS_COMMON_CHILD_H
#define BRINDEL_TESTS_COMMON_CHILD_H

#include <errno.h>
#include <grp.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

// The user that in_child runs its body as.
enum class as_user { same, unprivileged };

// The exit status of a child that could not drop to the unprivileged user.
const int cannot_drop_status = 77;

// Makes this process the unprivileged user when it runs as root; false when it cannot. Only for
// a child process.
inline bool become_unprivileged()
{
    if (geteuid() != 0)
        return true;
    const uid_t nobody = 65534;
    return setgroups(0, nullptr) == 0 && setresgid(nobody, nobody, nobody) == 0 &&
           setresuid(nobody, nobody, nobody) == 0;
}

// Runs `body` in a child process, hands it the descriptor to write to, and returns what it
// wrote; `status` is the child's wait status. The child exits with status 0 when `body`
// returns, with cannot_drop_status when it cannot become the unprivileged user.
inline std::string in_child(const std::function<void(int out)> &body, int &status,
                            as_user user = as_user::same)
{
    int fds[2];
    status = -1;
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return std::string();
    }
    pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << strerror(errno);
        close(fds[0]);
        close(fds[1]);
        return std::string();
    }
    if (pid == 0) {
        close(fds[0]);
        if (user == as_user::unprivileged && !become_unprivileged())
            _exit(cannot_drop_status);
        body(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t r;
    while ((r = read(fds[0], buf, sizeof buf)) > 0 || (r < 0 && errno == EINTR))
        if (r > 0)
            out.append(buf, static_cast<size_t>(r));
    close(fds[0]);
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    return out;
}

// Writes all of `text` to `fd`; false when it cannot.
inline bool write_text(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t w = write(fd, text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

// Sets PATH for the life of the object and puts the old value back.
class path_override {
public:
    explicit path_override(const std::string &value)
    {
        const char *old = getenv("PATH");
        had_ = old != nullptr;
        if (old)
            old_ = old;
        setenv("PATH", value.c_str(), 1);
    }
    ~path_override()
    {
        if (had_)
            setenv("PATH", old_.c_str(), 1);
        else
            unsetenv("PATH");
    }

private:
    bool had_ = false;
    std::string old_;
};

#endif
