// A case-insensitive file system (tests/fuse/casefold_fs) mounted for the length of one test.
//
//   casefold_mount m;
//   if (m.path().empty())
//       GTEST_SKIP() << m.why();
//   tree_at(m.path()).write("README", "one");   // through the mount
//   read_file(m.backing() + "/README", bytes);   // what the file system holds
//
// The fixture makes a temporary tree with a backing directory and a mount point in it, starts
// casefold_fs in the foreground and waits (bounded) until the mount point is really another file
// system. Run as root it mounts with allow_other and default_permissions, and opens the tree to
// other users, so that a program run as the unprivileged user (see child.h) can use the mount:
// the backing directory itself is this user's with mode 0755, so chown it (chown(m.backing()...))
// before such a program is to create anything at the top. Run as another user it mounts through
// fusermount3. At the end it unmounts lazily (umount2 with MNT_DETACH as root, fusermount3 -u -z
// otherwise), waits for the file system's process to end (ending it with a signal if it does
// not) and removes the tree.
//
// Link the CMake target brindel_casefold_mount: it sets BRINDEL_CASEFOLD_FS to the built file
// system where libfuse3 is found; elsewhere path() stays empty and why() says so.
#ifndef BRINDEL_TESTS_COMMON_CASEFOLD_MOUNT_H
#define BRINDEL_TESTS_COMMON_CASEFOLD_MOUNT_H

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/files.h"

extern char **environ;

class casefold_mount {
public:
    casefold_mount()
    {
#ifndef BRINDEL_CASEFOLD_FS
        why_ = "casefold_fs is not built (libfuse3 was not found at configure time)";
#else
        start(BRINDEL_CASEFOLD_FS);
#endif
    }

    ~casefold_mount()
    {
        if (pid_ < 0)
            return;
        if (!mount_.empty() || is_mounted())
            unmount();
        reap();
        // A process ended by force leaves a dead mount behind; it must go before the tree.
        if (is_mounted())
            unmount();
    }

    casefold_mount(const casefold_mount &) = delete;
    casefold_mount &operator=(const casefold_mount &) = delete;

    // The mount point; empty when the file system could not be mounted.
    const std::string &path() const { return mount_; }
    // The directory the file system serves, to look at what the mount really holds.
    const std::string &backing() const { return backing_; }
    // Why the file system is not mounted; empty when it is.
    const std::string &why() const { return why_; }

private:
    // Seconds to wait for the mount to appear and for the process to end.
    static constexpr int patience_s = 10;

    static struct timespec now()
    {
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return ts;
    }

    static bool before(const struct timespec &deadline)
    {
        const struct timespec t = now();
        return t.tv_sec < deadline.tv_sec ||
               (t.tv_sec == deadline.tv_sec && t.tv_nsec < deadline.tv_nsec);
    }

    static struct timespec after(int seconds)
    {
        struct timespec t = now();
        t.tv_sec += seconds;
        return t;
    }

    // A short pause between two looks at a condition.
    static void pause_briefly()
    {
        struct timespec ts = {0, 5 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }

    // Whether another file system (or a dead one) lies on the mount point.
    bool is_mounted() const
    {
        struct stat top, point;
        if (stat(tree_.root().c_str(), &top) != 0)
            return false;
        if (stat(mount_point_.c_str(), &point) != 0)
            return errno == ENOTCONN;
        return point.st_dev != top.st_dev;
    }

    // What the file system wrote, for a reason why it is not mounted.
    std::string log_text() const
    {
        std::string text;
        read_file(log_, text);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        return text.empty() ? std::string() : ": " + text;
    }

    // Starts `argv` with stdin from /dev/null and stdout and stderr into the log; -1 with
    // errno's message in why_ when it cannot be started.
    pid_t spawn(const std::vector<std::string> &argv)
    {
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
        pid_t pid = -1;
        const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            why_ = "cannot start " + argv[0] + ": " + strerror(rc);
            return -1;
        }
        return pid;
    }

    void start(const std::string &program)
    {
        if (tree_.root().empty()) {
            why_ = "no temporary directory";
            return;
        }
        // Only root opens the device itself; another user mounts through fusermount3.
        struct stat dev;
        if (stat("/dev/fuse", &dev) != 0 || !S_ISCHR(dev.st_mode)) {
            why_ = "no /dev/fuse";
            return;
        }
        const bool root = geteuid() == 0;
        // Opened for a program run as the unprivileged user; where a directory above the tree
        // shuts that user out, the mount still serves this one, so the answer is not needed.
        if (root)
            static_cast<void>(tree_.open_to_others());
        backing_ = tree_ / "backing";
        mount_point_ = tree_ / "mnt";
        log_ = tree_ / "casefold_fs.log";
        if (mkdir(backing_.c_str(), 0755) != 0 || chmod(backing_.c_str(), 0755) != 0 ||
            mkdir(mount_point_.c_str(), 0755) != 0) {
            why_ = "cannot make the directories of the mount: " + std::string(strerror(errno));
            return;
        }
        std::vector<std::string> argv = {program, backing_, mount_point_, "-f"};
        if (root) {
            argv.push_back("-o");
            argv.push_back("allow_other,default_permissions");
        }
        pid_ = spawn(argv);
        if (pid_ < 0)
            return;

        const struct timespec deadline = after(patience_s);
        while (!is_mounted()) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                why_ = "casefold_fs could not mount (" + describe(status) + ")" + log_text();
                return;
            }
            if (!before(deadline)) {
                why_ = "casefold_fs did not mount within " + std::to_string(patience_s) + " s" +
                       log_text();
                return;
            }
            pause_briefly();
        }
        mount_ = mount_point_;
    }

    static std::string describe(int status)
    {
        if (WIFEXITED(status))
            return "exit status " + std::to_string(WEXITSTATUS(status));
        if (WIFSIGNALED(status))
            return std::string("signal ") + strsignal(WTERMSIG(status));
        return "status " + std::to_string(status);
    }

    // Detaches the mount; the file system's process ends once the kernel lets it go.
    void unmount()
    {
        if (geteuid() == 0) {
            umount2(mount_point_.c_str(), MNT_DETACH);
            return;
        }
        const pid_t helper = spawn({"fusermount3", "-u", "-z", mount_point_});
        if (helper > 0) {
            int status;
            while (waitpid(helper, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }

    // Whether the file system's process ended within `seconds`; it is reaped when it did.
    bool ended_within(int seconds)
    {
        const struct timespec deadline = after(seconds);
        do {
            int status;
            const pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_ || (r < 0 && errno != EINTR)) {
                pid_ = -1;
                return true;
            }
            pause_briefly();
        } while (before(deadline));
        return false;
    }

    // Waits for the file system's process to end: by itself, else after SIGTERM (on which it
    // unmounts), else after SIGKILL.
    void reap()
    {
        if (ended_within(patience_s))
            return;
        kill(pid_, SIGTERM);
        if (ended_within(patience_s))
            return;
        kill(pid_, SIGKILL);
        int status;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

    temp_tree tree_;
    std::string backing_;
    std::string mount_point_;
    std::string mount_;
    std::string log_;
    std::string why_;
    pid_t pid_ = -1;
};

#endif
