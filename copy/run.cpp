#include "copy/run.h"

#include "engine/owners.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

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

bool has_text(const std::string &line)
{
    return line.find_first_not_of(" \t\r") != std::string::npos;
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

std::string copy_path(const std::string &dir, const std::string &name)
{
    std::string path = dir + "/" + name;
    if (path[0] == '-')
        path.insert(0, "./");
    return path;
}

std::vector<std::string> cp_command(bool keep_attr, bool make_backups, const std::string &src_dir,
                                    const std::string &dst_dir, const std::string &name)
{
    return {"cp", cp_flag_word(keep_attr, make_backups), copy_path(src_dir, name),
            copy_path(dst_dir, name)};
}

child_result run_child(const std::vector<std::string> &argv)
{
    child_result r;
    if (argv.empty()) {
        r.reason = "no program to run";
        return r;
    }
    const std::string &program = argv[0];

    fd_owner null_in(open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!null_in || !above_stdio(null_in)) {
        r.reason = system_error("/dev/null", errno);
        return r;
    }
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        r.reason = system_error(program, errno);
        return r;
    }
    fd_owner out_read(ends[0]);
    fd_owner out_write(ends[1]);
    if (!above_stdio(out_read) || !above_stdio(out_write)) {
        r.reason = system_error(program, errno);
        return r;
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
        return r;
    }

    std::vector<char *> args;
    args.reserve(argv.size() + 1);
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    err = posix_spawnp(&pid, program.c_str(), actions.get(), attrs.get(), args.data(), environ);
    // From here on only the child holds the write end, so that the pipe
    // reads end of file once the child (and anything it left running with
    // that descriptor) is gone.
    out_write.reset();
    null_in.reset();
    if (err) {
        r.reason = err == ENOENT ? program + ": not found" : system_error(program, err);
        return r;
    }

    // Read everything, keeping the first line that says something.
    std::string line;
    bool have_line = false;
    char buf[65536];
    for (;;) {
        ssize_t n = read(out_read.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n && !have_line; ++i) {
            if (buf[i] != '\n') {
                line += buf[i];
            } else if (has_text(line)) {
                have_line = true;
            } else {
                line.clear();
            }
        }
    }
    if (have_line || has_text(line))
        r.first_line = line;
    out_read.reset();

    int wstatus = 0;
    pid_t got;
    do
        got = waitpid(pid, &wstatus, 0);
    while (got < 0 && errno == EINTR);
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
    return r;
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
