// The sshd, its keys and configurations, the sshfs mounts and the children
// of sshfs_bench, and the table that lets a signal end them all.
#include "bench/ssh_rig.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include "bench/bench.h"

// Runs a throwaway sshd on the loopback address, puts a proxy in front of it and mounts
// directories from it with sshfs. ssh_rig::start writes keys and configurations into one directory
// and must succeed before sshfs_mount::mount, which uses the client configuration. Both start
// their programs through child_process, which gives a child its own process group and ends that
// group in stop(). Groups and mounts are also entered in tables that on_stop_signal reads, so a
// signal can end them without running destructors.
extern char **environ;

namespace {

// What a signal handler must end: process groups of children, and mounts.
// Slots are taken and given back by the main code under table_mutex; the
// handler only reads them.
const int group_slots = 64;
const int mount_slots = 8;
// Positive values are process groups to end. -1 marks a slot taken before its process exists,
// which the handler must skip.
volatile sig_atomic_t group_pid[group_slots];  // 0: free
volatile sig_atomic_t mount_used[mount_slots];
// Fixed arrays, because the handler cannot use std::string or the heap.
char mount_path[mount_slots][4096];
std::mutex table_mutex;

int take_group_slot()
{
    std::lock_guard<std::mutex> lock(table_mutex);
    for (int i = 0; i < group_slots; ++i)
        if (group_pid[i] == 0) {
            // The lock is gone before the caller starts its process, so the mark keeps another
            // thread from taking the slot meanwhile.
            group_pid[i] = -1;  // taken, no process yet
            return i;
        }
    // With all slots taken the child still runs, but the handler does not know of it.
    return -1;
}

void give_group_slot(int slot)
{
    if (slot < 0)
        return;
    std::lock_guard<std::mutex> lock(table_mutex);
    group_pid[slot] = 0;
}

int take_mount_slot(const std::string &path)
{
    if (path.size() >= sizeof mount_path[0])
        return -1;
    std::lock_guard<std::mutex> lock(table_mutex);
    for (int i = 0; i < mount_slots; ++i)
        if (!mount_used[i]) {
            memcpy(mount_path[i], path.c_str(), path.size() + 1);
            // Stops the compiler from setting the flag before the path is complete; a handler that
            // sees the flag then finds a whole path.
            std::atomic_signal_fence(std::memory_order_seq_cst);
            mount_used[i] = 1;
            return i;
        }
    return -1;
}

void give_mount_slot(int slot)
{
    if (slot < 0)
        return;
    std::lock_guard<std::mutex> lock(table_mutex);
    mount_used[slot] = 0;
}

// Only async-signal-safe calls: detach the mounts (root), end the groups
// (sshfs unmounts itself on SIGTERM), wait a little, kill what is left.
void on_stop_signal(int sig)
{
    if (geteuid() == 0)
        for (int i = 0; i < mount_slots; ++i)
            if (mount_used[i])
                umount2(mount_path[i], MNT_DETACH);
    // A negative number addresses a whole group. Without the > 0 test a free slot would signal the
    // bench's own group, and a slot marked -1 would signal process 1.
    for (int i = 0; i < group_slots; ++i)
        if (group_pid[i] > 0)
            kill(-static_cast<pid_t>(group_pid[i]), SIGTERM);
    for (int round = 0; round < 200; ++round) {
        bool left = false;
        for (int i = 0; i < group_slots; ++i)
            if (group_pid[i] > 0) {
                pid_t p = static_cast<pid_t>(group_pid[i]);
                if (waitpid(p, nullptr, WNOHANG) == p)
                    group_pid[i] = 0;
                else
                    left = true;
            }
        if (!left)
            break;
        struct timespec ts = {0, 10000000};
        nanosleep(&ts, nullptr);
    }
    for (int i = 0; i < group_slots; ++i)
        if (group_pid[i] > 0)
            kill(-static_cast<pid_t>(group_pid[i]), SIGKILL);
    const char msg[] = "\nsshfs_bench: stopped by a signal; its mounts and processes are ended\n";
    if (write(2, msg, sizeof msg - 1) < 0) {
        // nothing more to do on the way out
    }
    // _exit skips destructors and exit handlers, which must not run inside a signal handler.
    // SIGINT, number 2, gives status 130.
    _exit(128 + sig);
}

const long fuse_magic = 0x65735546;

bool write_file(const std::string &path, const std::string &text, mode_t mode)
{
    // open applies mode only to a file it creates, so an old file would keep its old permissions.
    unlink(path.c_str());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // close comes first in the test, so the descriptor is released after a failed write too, and
    // an error from close counts as a failure.
    return close(fd) == 0 && ok;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A port of 127.0.0.1 that nothing listens on at this moment.
int free_port()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    struct sockaddr_in a;
    // The port stays 0, which lets the kernel choose a free one; getsockname then tells which.
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    // From here another process may take the port, which is why ssh_rig::start makes several
    // attempts, each with a new one.
    close(fd);
    return port;
}

bool accepts_connections(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

void sleep_ms(long ms)
{
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000};
    nanosleep(&ts, nullptr);
}

int decode_status(int st)
{
    // A status as shells show it: exit 3 gives 3, death by SIGKILL, number 9, gives 137.
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
}

}  // namespace

std::string find_program(const std::string &name)
{
    std::string path = getenv("PATH") ? getenv("PATH") : "";
    path += ":/usr/sbin:/sbin:/usr/local/sbin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        std::string d = path.substr(start, end - start);
        // Relative and empty entries are skipped: sshd refuses to start unless it is called by its
        // absolute path.
        if (!d.empty() && d[0] == '/') {
            std::string p = d + "/" + name;
            if (access(p.c_str(), X_OK) == 0)
                return p;
        }
        start = end + 1;
    }
    return "";
}

// Children run in groups of their own, so a Ctrl-C at the terminal does not reach them; until this
// is called, nothing passes it on.
void install_rig_signal_handlers()
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_stop_signal;
    // Other signals wait while the handler runs, so a second Ctrl-C cannot interrupt the clean-up.
    sigfillset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &sa, nullptr);
}

std::string last_line(const std::string &path)
{
    std::string text = read_file(path);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    size_t nl = text.rfind('\n');
    std::string line = nl == std::string::npos ? text : text.substr(nl + 1);
    return line.empty() ? "(no output)" : line;
}

bool child_process::start(const std::vector<std::string> &argv, const std::string &out,
                          const std::string &err, std::string &why)
{
    stop();
    slot_ = take_group_slot();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // Output is appended, so several children can share a log; run_command removes the file first
    // to get a fresh one.
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (err.empty())
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
    else
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0644);
    // A group of its own, so that its own children end with it; no signal
    // blocked or ignored, whatever the bench has.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // 0 makes the child's pid its group id, which is what lets stop() and the signal handler use
    // kill(-pid).
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD})
        sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                        POSIX_SPAWN_SETSIGDEF);
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        give_group_slot(slot_);
        slot_ = -1;
        why = "cannot start " + argv[0] + ": " + strerror(rc);
        return false;
    }
    pid_ = pid;
    status_ = -1;
    if (slot_ >= 0)
        group_pid[slot_] = pid;
    return true;
}

// Called once waitpid has collected the child. From then on the system may reuse the pid, so both
// the member and the handler's slot must let go of it.
void child_process::reaped(int wait_status)
{
    status_ = decode_status(wait_status);
    pid_ = -1;
    give_group_slot(slot_);
    slot_ = -1;
}

// More than a query: an ended child is collected here and its status stored. A child that waitpid
// no longer knows counts as ended, or the wait loops would run to their limits.
bool child_process::running()
{
    if (pid_ <= 0)
        return false;
    int st = 0;
    pid_t w = waitpid(pid_, &st, WNOHANG);
    if (w == pid_ || (w < 0 && errno == ECHILD)) {
        reaped(st);
        return false;
    }
    return true;
}

// True when the child has ended or there is none. On false it is still running, and stopping it is
// left to the caller.
bool child_process::wait_for_exit(double seconds)
{
    if (pid_ <= 0)
        return true;
    // A pidfd turns readable when the process exits, so poll wakes at once. On a kernel without
    // the call it is -1 and the loop checks about every millisecond.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    double end = now_seconds() + seconds;
    while (running()) {
        double left = end - now_seconds();
        if (left <= 0) {
            if (pidfd >= 0)
                close(pidfd);
            return false;
        }
        if (pidfd >= 0) {
            struct pollfd p = {pidfd, POLLIN, 0};
            // Rounded up: with 0.4 ms left poll gets 1 ms, where 0 would make the loop spin.
            poll(&p, 1, static_cast<int>(left * 1000) + 1);
        } else {
            sleep_ms(1);
        }
    }
    if (pidfd >= 0)
        close(pidfd);
    return true;
}

void child_process::stop()
{
    if (pid_ <= 0)
        return;
    // Kept because reaped() sets pid_ to -1, and the group still has to be killed afterwards.
    const pid_t group = pid_;
    if (running()) {
        kill(-group, SIGTERM);
        if (!wait_for_exit(2.0)) {
            kill(-group, SIGKILL);
            int st = 0;
            if (waitpid(group, &st, 0) == group)
                reaped(st);
        }
    }
    // Whatever of its group outlived it (a group's id is not reused while
    // any member lives).
    kill(-group, SIGKILL);
}

command_result run_command(const std::vector<std::string> &argv, const std::string &out,
                           const std::string &err, double limit)
{
    command_result r;
    unlink(out.c_str());
    if (!err.empty())
        unlink(err.c_str());
    child_process c;
    std::string why;
    double start = now_seconds();
    if (!c.start(argv, out, err, why)) {
        fprintf(stderr, "sshfs_bench: %s\n", why.c_str());
        return r;
    }
    if (!c.wait_for_exit(limit))
        r.stopped = true;
    // Read before stop(), so the time spent ending leftovers is not counted.
    r.seconds = now_seconds() - start;
    c.stop();  // stopped at the limit, or what is left of its group
    // stop() has collected a child that ran over the limit, so its status is set by now: 143 if
    // SIGTERM ended it.
    r.status = c.status();
    return r;
}

bool is_fuse_mount(const std::string &path)
{
    struct statfs sf;
    return statfs(path.c_str(), &sf) == 0 && static_cast<long>(sf.f_type) == fuse_magic;
}

// Needed before a new mount: an old FUSE mount at the point would look like the new one to the
// wait loop in sshfs_mount::mount.
void detach_stale_mount(const std::string &path)
{
    if (!is_fuse_mount(path))
        return;
    if (geteuid() == 0) {
        umount2(path.c_str(), MNT_DETACH);
    } else {
        std::string fm = find_program("fusermount3");
        if (!fm.empty())
            run_command({fm, "-uz", path}, "/dev/null", "", 10);
    }
}

// The members go in reverse order: the proxy first, which cuts every
// connection (the sessions sshd forked end with theirs), then sshd.
ssh_rig::~ssh_rig() = default;

// The steps build on each other: keys, then the sshd configuration that names them, then sshd,
// whose port the proxy and the client configuration need. A failure returns false with the reason
// in why, and leaves what was already started to the members' destructors.
bool ssh_rig::start(const std::string &dir, std::string &why)
{
    dir_ = dir;
    const std::string sshd = find_program("sshd"), keygen = find_program("ssh-keygen");
    if (sshd.empty()) {
        why = "sshd is not installed (Debian: openssh-server)";
        return false;
    }
    if (keygen.empty() || find_program("ssh").empty()) {
        why = "ssh or ssh-keygen is not installed (Debian: openssh-client)";
        return false;
    }
    sftp_server_ = "/usr/lib/openssh/sftp-server";
    if (access(sftp_server_.c_str(), X_OK) != 0)
        sftp_server_ = "internal-sftp";
    if (geteuid() == 0 && mkdir("/run/sshd", 0755) != 0 && errno != EEXIST) {
        // sshd running as root needs its privilege separation directory.
        why = std::string("mkdir /run/sshd: ") + strerror(errno);
        return false;
    }
    struct passwd *pw = getpwuid(geteuid());
    if (!pw) {
        why = "no user name for this user id";
        return false;
    }
    const std::string user = pw->pw_name;
    // sshd runs the sftp server and the far side's commands through the
    // user's shell.
    const std::string shell = pw->pw_shell ? pw->pw_shell : "";
    if (shell.empty() || shell.find("nologin") != std::string::npos ||
        (shell.size() >= 5 && shell.compare(shell.size() - 5, 5, "false") == 0)) {
        why = "the login shell of " + user + " (" + shell + ") runs no command, and sshd needs one";
        return false;
    }
    const std::string log = dir + "/sshd.log";
    for (const char *key : {"host_key", "user_key"}) {
        const std::string k = dir + "/" + key;
        // ssh-keygen asks before it overwrites a key, and its stdin is /dev/null, so old keys must
        // go first.
        unlink(k.c_str());
        unlink((k + ".pub").c_str());
        command_result r = run_command(
            {keygen, "-q", "-t", "ed25519", "-N", "", "-C", "brindel-bench", "-f", k},
            log, "", 30);
        if (r.status != 0) {
            why = "ssh-keygen failed: " + last_line(log);
            return false;
        }
    }
    if (!write_file(dir + "/authorized_keys", read_file(dir + "/user_key.pub"), 0600)) {
        why = "cannot write " + dir + "/authorized_keys";
        return false;
    }
    const std::string sshd_config = dir + "/sshd_config";
    for (int attempt = 0; attempt < 5; ++attempt) {
        sshd_port_ = free_port();
        // Reachable from this machine alone, and by key alone. StrictModes no skips sshd's
        // ownership and permission checks on the way to authorized_keys, which a temporary
        // directory may not pass; the raised MaxStartups and MaxSessions leave room for many
        // parallel connections.
        std::string cfg = "Port " + std::to_string(sshd_port_) +
                          "\nListenAddress 127.0.0.1\n"
                          "HostKey " + dir + "/host_key\n"
                          "AuthorizedKeysFile " + dir + "/authorized_keys\n"
                          "AuthenticationMethods publickey\n"
                          "PubkeyAuthentication yes\n"
                          "PasswordAuthentication no\n"
                          "KbdInteractiveAuthentication no\n"
                          "UsePAM no\n"
                          "StrictModes no\n"
                          "PermitRootLogin prohibit-password\n"
                          "AllowUsers " + user + "\n"
                          "PidFile none\n"
                          "UseDNS no\n"
                          "PrintMotd no\n"
                          "X11Forwarding no\n"
                          "AllowTcpForwarding no\n"
                          "MaxStartups 100\n"
                          "MaxSessions 100\n"
                          "LogLevel INFO\n"
                          "Subsystem sftp " + sftp_server_ + "\n";
        if (!write_file(sshd_config, cfg, 0600)) {
            why = "cannot write " + sshd_config;
            return false;
        }
        // -D keeps sshd in the foreground, so sshd_ holds the real server, and -e sends its log to
        // stderr, hence to the file last_line reads.
        if (!sshd_.start({sshd, "-D", "-e", "-f", sshd_config}, log, "", why))
            return false;
        double end = now_seconds() + 10;
        while (sshd_.running() && !accepts_connections(sshd_port_) && now_seconds() < end)
            sleep_ms(10);
        // An open port is not enough: another process may hold it while this sshd has ended.
        if (sshd_.running() && accepts_connections(sshd_port_))
            break;
        std::string last = last_line(log);
        sshd_.stop();
        // A port conflict is the one failure tried again. Attempt 4 is the last, so the loop is
        // left either by the break, with sshd answering, or by a return with why set.
        if (last.find("in use") == std::string::npos || attempt == 4) {
            why = "sshd did not start: " + last;
            return false;
        }
    }
    if (!proxy_.start(sshd_port_, why))
        return false;
    ssh_config_ = dir + "/ssh_config";
    // Two names for one sshd: host() goes through the proxy's port, direct_host() straight to
    // sshd. ssh takes the first value it finds for a keyword, so the specific blocks stand before
    // Host *. Known hosts go to /dev/null because the host key is new at each start; ControlMaster
    // no gives each ssh its own connection.
    std::string client = std::string("Host ") + host() +
                         "\n  Port " + std::to_string(proxy_.port()) +
                         "\nHost " + direct_host() +
                         "\n  Port " + std::to_string(sshd_port_) +
                         "\nHost *"
                         "\n  HostName 127.0.0.1"
                         "\n  User " + user +
                         "\n  IdentityFile " + dir + "/user_key"
                         "\n  IdentitiesOnly yes"
                         "\n  IdentityAgent none"
                         "\n  StrictHostKeyChecking no"
                         "\n  UserKnownHostsFile /dev/null"
                         "\n  GlobalKnownHostsFile /dev/null"
                         "\n  BatchMode yes"
                         "\n  LogLevel ERROR"
                         "\n  ControlMaster no"
                         "\n  ControlPath none"
                         "\n  ForwardAgent no"
                         "\n  ForwardX11 no\n";
    if (!write_file(ssh_config_, client, 0600)) {
        why = "cannot write " + ssh_config_;
        return false;
    }
    return true;
}

bool sshfs_mount::mount(const ssh_rig &rig, const std::string &host, const std::string &remote,
                        const std::string &point, const std::string &options, std::string &why)
{
    unmount();
    const std::string sshfs = find_program("sshfs");
    if (sshfs.empty()) {
        why = "sshfs is not installed (Debian: sshfs)";
        return false;
    }
    point_ = point;
    log_ = rig.dir() + "/sshfs.log";
    detach_stale_mount(point);
    if (mkdir(point.c_str(), 0755) != 0 && errno != EEXIST) {
        why = "mkdir " + point + ": " + strerror(errno);
        return false;
    }
    // Taken before sshfs starts, so a signal during the wait finds the mount. Failures below leave
    // the slot and the process to unmount().
    slot_ = take_mount_slot(point);
    // -f keeps sshfs in the foreground, so sshfs_ watches the serving process; -F hands the rig's
    // configuration to ssh.
    std::vector<std::string> argv = {sshfs, host + ":" + remote, point,
                                     "-f", "-F", rig.ssh_config()};
    if (!options.empty()) {
        argv.push_back("-o");
        argv.push_back(options);
    }
    if (!sshfs_.start(argv, log_, "", why))
        return false;
    double end = now_seconds() + 30;
    while (now_seconds() < end) {
        if (is_fuse_mount(point)) {
            mounted_ = true;
            return true;
        }
        if (!sshfs_.running()) {
            why = "sshfs could not mount: " + last_line(log_);
            return false;
        }
        sleep_ms(5);
    }
    why = "sshfs did not mount within 30 s: " + last_line(log_);
    return false;
}

void sshfs_mount::unmount()
{
    if (mounted_) {
        bool done;
        if (geteuid() == 0) {
            // A busy mount refuses the plain unmount; the lazy one then detaches it.
            done = umount2(point_.c_str(), 0) == 0 || umount2(point_.c_str(), MNT_DETACH) == 0;
        } else {
            std::string fm = find_program("fusermount3");
            done = !fm.empty() && (run_command({fm, "-u", point_}, "/dev/null", "", 10).status == 0 ||
                                   run_command({fm, "-uz", point_}, "/dev/null", "", 10).status == 0);
        }
        if (!done)
            fprintf(stderr, "sshfs_bench: could not unmount %s\n", point_.c_str());
        mounted_ = false;
    }
    // sshfs ends once its mount is gone; one that does not is stopped.
    if (!sshfs_.wait_for_exit(5))
        sshfs_.stop();
    // Given back after sshfs has ended, so a signal during the wait above still finds the mount.
    give_mount_slot(slot_);
    slot_ = -1;
}

// Counts the entries of the process's task directory in /proc, one for each thread alive at this
// moment, without "." and "..". 0 when there is no process or it has just gone.
int sshfs_mount::sshfs_threads() const
{
    if (sshfs_.pid() <= 0)
        return 0;
    std::string task = "/proc/" + std::to_string(sshfs_.pid()) + "/task";
    DIR *d = opendir(task.c_str());
    if (!d)
        return 0;
    int n = 0;
    while (const struct dirent *e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n;
}
