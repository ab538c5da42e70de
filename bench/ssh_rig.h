// The network file system rig of sshfs_bench: an sshd of its own on
// loopback with keys made for it, the delaying proxy in front of it, an ssh
// client configuration that reaches it, and sshfs mounts through it. Every
// process it starts and every mount it makes is ended when its owner goes,
// and also when the bench is stopped by a signal.
#ifndef BRINDEL_BENCH_SSH_RIG_H
#define BRINDEL_BENCH_SSH_RIG_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "bench/delay_proxy.h"

// The absolute path of a program found in PATH or in the usual system
// directories (sshd is often in /usr/sbin, outside an ordinary PATH); ""
// when there is none.
std::string find_program(const std::string &name);

// Installs handlers for SIGINT, SIGTERM and SIGHUP that unmount every
// mount and end every process group that the rig holds, then exit.
void install_rig_signal_handlers();

// A child process in a process group of its own, started with posix_spawnp
// and an argument vector; the group is ended when the owner goes.
class child_process {
public:
    child_process() = default;
    child_process(const child_process &) = delete;
    child_process &operator=(const child_process &) = delete;
    ~child_process() { stop(); }

    // Starts argv with standard input from /dev/null, standard output to
    // `out` and standard error to `err` (both appended; "" for err: to out).
    bool start(const std::vector<std::string> &argv, const std::string &out,
               const std::string &err, std::string &why);
    pid_t pid() const { return pid_; }
    // Whether it is still running (reaps it when it has ended).
    bool running();
    // Waits up to `seconds` for it to end by itself; true when it has.
    bool wait_for_exit(double seconds);
    // Its exit status once it has ended (128 + signal when killed).
    int status() const { return status_; }
    // SIGTERM to its group, then SIGKILL after two seconds; waits for it.
    void stop();

private:
    void reaped(int wait_status);

    pid_t pid_ = -1;
    int status_ = -1;
    int slot_ = -1;  // in the signal handlers' table
};

// A command run to its end: exit status (128 + signal when killed) and the
// time from the spawn to its end as the parent saw it.
struct command_result {
    int status = -1;  // -1: could not start
    double seconds = 0;
    bool stopped = false;  // killed at the time limit
};
// Runs argv with standard output to `out` and standard error to `err`;
// stops it after `limit` seconds.
command_result run_command(const std::vector<std::string> &argv, const std::string &out,
                           const std::string &err, double limit);

// The last non-empty line of a file, for messages.
std::string last_line(const std::string &path);

class ssh_rig {
public:
    ssh_rig() = default;
    ssh_rig(const ssh_rig &) = delete;
    ssh_rig &operator=(const ssh_rig &) = delete;
    ~ssh_rig();

    // Makes the keys and configurations in `dir` (absolute, an existing
    // directory), starts sshd on a free port of 127.0.0.1 and the proxy in
    // front of it. False when sshd cannot be had here; `why` then says why.
    bool start(const std::string &dir, std::string &why);

    delay_proxy &proxy() { return proxy_; }
    int sshd_port() const { return sshd_port_; }
    // The host names the client configuration gives the proxy and sshd
    // itself (no proxy on the way).
    static const char *host() { return "brindel-bench"; }
    static const char *direct_host() { return "brindel-bench-direct"; }
    // The ssh client configuration: `ssh -F <this> brindel-bench` reaches
    // sshd through the proxy with the rig's key and no known-hosts file.
    const std::string &ssh_config() const { return ssh_config_; }
    // The sftp server that sshd runs.
    const std::string &sftp_server() const { return sftp_server_; }
    const std::string &dir() const { return dir_; }

private:
    std::string dir_, ssh_config_, sftp_server_;
    int sshd_port_ = 0;
    child_process sshd_;
    delay_proxy proxy_;
};

// One sshfs mount of <host>:remote on `point` (host: one of the rig's),
// sshfs in the foreground as a child of the bench; unmounted and ended
// when it goes.
class sshfs_mount {
public:
    sshfs_mount() = default;
    sshfs_mount(const sshfs_mount &) = delete;
    sshfs_mount &operator=(const sshfs_mount &) = delete;
    ~sshfs_mount() { unmount(); }

    // `options`: more -o options for sshfs ("" for its defaults).
    bool mount(const ssh_rig &rig, const std::string &host, const std::string &remote,
               const std::string &point, const std::string &options, std::string &why);
    void unmount();
    pid_t sshfs_pid() const { return sshfs_.pid(); }
    // Threads of the sshfs process at this moment.
    int sshfs_threads() const;

private:
    std::string point_, log_;
    bool mounted_ = false;
    int slot_ = -1;
    child_process sshfs_;
};

// Whether path is the root of a FUSE mount.
bool is_fuse_mount(const std::string &path);
// Detaches a FUSE mount left on `path` by an interrupted run.
void detach_stale_mount(const std::string &path);

#endif
