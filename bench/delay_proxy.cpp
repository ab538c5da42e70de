// The delaying TCP proxy: one thread accepts, two threads a connection pass
// its chunks on, each chunk when its time has come.
#include "bench/delay_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

// Both sockets of one forwarded connection, closed when both pumps are done.
struct proxy_link {
    // A value of -1 marks a socket not opened yet, so the destructor also copes with a link
    // dropped before its server side exists.
    int client = -1;
    int server = -1;
    ~proxy_link()
    {
        if (client >= 0)
            close(client);
        if (server >= 0)
            close(server);
    }
    // Ends the connection both ways, so that the other pump stops as well.
    void cut()
    {
        // Shutting down wakes the other pump's poll but keeps both descriptor numbers taken.
        // Closing here could let a new connection reuse a number that the other pump still reads
        // or writes.
        shutdown(client, SHUT_RDWR);
        shutdown(server, SHUT_RDWR);
    }
};

namespace {

// The monotonic clock does not jump when the wall clock is set, so due times stay comparable.
// Seconds are widened before multiplying: 2 s and 5 ns give 2000000005.
int64_t now_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void set_nonblocking_nodelay(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

struct chunk {
    std::vector<char> bytes;
    // Bytes of this chunk already accepted by the outgoing socket; a partial send resumes from
    // here.
    size_t sent = 0;
    int64_t due_ns = 0;
};

// Chunks read but not yet passed on beyond this are not read further until
// the queue drains: the proxy holds a bounded window, as a link does.
const size_t max_queued_bytes = 8u << 20;

}  // namespace

delay_proxy::~delay_proxy()
{
    // The byte is never read, so the pipe stays readable and this one write wakes the acceptor and
    // every pump.
    if (stop_pipe_[1] >= 0) {
        char c = 1;
        if (write(stop_pipe_[1], &c, 1) < 0) {
            // Nothing else tells the threads to stop; they end with the
            // process if this ever fails.
        }
    }
    // The acceptor goes first because it alone adds pumps; after this join the list can no longer
    // grow. Holding the mutex while joining cannot deadlock, since pumps never take it.
    if (acceptor_.joinable())
        acceptor_.join();
    std::lock_guard<std::mutex> lock(pumps_mutex_);
    for (pump_thread &p : pumps_)
        if (p.thread.joinable())
            p.thread.join();
    pumps_.clear();
    // Descriptors are closed only after the joins, as the threads poll them until they return.
    if (listen_fd_ >= 0)
        close(listen_fd_);
    for (int fd : stop_pipe_)
        if (fd >= 0)
            close(fd);
}

bool delay_proxy::start(int target_port, std::string &why)
{
    // Set before the acceptor starts, because that thread reads it without a lock. On any failure
    // below, what was already opened is left to the destructor.
    target_port_ = target_port;
    if (pipe2(stop_pipe_, O_CLOEXEC) != 0) {
        why = std::string("pipe: ") + strerror(errno);
        return false;
    }
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) {
        why = std::string("socket: ") + strerror(errno);
        return false;
    }
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname then reads the choice back into the
    // same address.
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (bind(listen_fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        listen(listen_fd_, 64) != 0 ||
        getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        why = std::string("proxy cannot listen on 127.0.0.1: ") + strerror(errno);
        return false;
    }
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
    return true;
}

// Joins pumps that have set their flag, so a long run does not pile up finished threads. The last
// element fills the gap and i stays put, so the moved one is checked too; order in the list does
// not matter.
void delay_proxy::reap_finished()
{
    std::lock_guard<std::mutex> lock(pumps_mutex_);
    for (size_t i = 0; i < pumps_.size();) {
        if (pumps_[i].done->load()) {
            pumps_[i].thread.join();
            pumps_[i] = std::move(pumps_.back());
            pumps_.pop_back();
        } else {
            ++i;
        }
    }
}

void delay_proxy::accept_loop()
{
    for (;;) {
        struct pollfd p[2] = {{stop_pipe_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (p[0].revents)
            return;
        if (!(p[1].revents & POLLIN))
            continue;
        int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // Must come before the lock below: it takes the same mutex, which is not recursive.
        reap_finished();
        auto link = std::make_shared<proxy_link>();
        link->client = client;
        link->server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in a;
        memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(target_port_));
        if (link->server < 0 ||
            connect(link->server, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
            continue;  // the client sees its connection closed
        // Done after connect, which therefore still blocks until the target answers. From here a
        // full socket must not stall a pump, and small chunks must not be held back by Nagle's
        // algorithm on top of the set delay.
        set_nonblocking_nodelay(link->client);
        set_nonblocking_nodelay(link->server);
        // Counts only connections whose target side was reached as well.
        ++accepted_;
        std::lock_guard<std::mutex> lock(pumps_mutex_);
        for (int way = 0; way < 2; ++way) {
            int in = way == 0 ? link->client : link->server;
            int out = way == 0 ? link->server : link->client;
            auto done = std::make_shared<std::atomic<bool>>(false);
            // Each thread's lambda holds its own reference to the link, so the sockets stay open
            // until both directions have ended. The flag is set after pump returns, leaving a
            // later join almost nothing to wait for.
            pumps_.push_back(pump_thread{std::thread([this, in, out, link, done] {
                                             pump(in, out, link);
                                             done->store(true);
                                         }),
                                         done});
        }
    }
}

// Forwards one direction as a single loop: send what is due, sleep until the next event or due
// time, then read at most one chunk. Only the front of the queue is looked at, so bytes keep their
// order even if the delay is lowered: a chunk due at 1 ms behind one due at 5 ms leaves at 5 ms.
void delay_proxy::pump(int in, int out, std::shared_ptr<proxy_link> link)
{
    // Wake-ups within a few microseconds of the chunk's time, not the
    // default 50 us slack.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    std::deque<chunk> queue;
    size_t queued = 0;
    bool in_open = true;
    bool out_blocked = false;
    std::vector<char> buf(256 * 1024);
    for (;;) {
        int64_t now = now_ns();
        // Pass on every chunk whose time has come.
        while (!queue.empty() && !out_blocked && queue.front().due_ns <= now) {
            chunk &c = queue.front();
            ssize_t n = send(out, c.bytes.data() + c.sent, c.bytes.size() - c.sent, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    out_blocked = true;
                    break;
                }
                if (errno == EINTR)
                    continue;
                link->cut();
                return;
            }
            // If 600 of 1000 bytes went out, the next send offers the remaining 400. The queued
            // total drops only once the whole chunk is gone.
            c.sent += static_cast<size_t>(n);
            if (c.sent == c.bytes.size()) {
                queued -= c.bytes.size();
                queue.pop_front();
            }
        }
        // End of input is passed on only after the queued data, and only for this direction; the
        // opposite pump may go on sending.
        if (!in_open && queue.empty()) {
            shutdown(out, SHUT_WR);
            return;
        }
        struct pollfd p[3];
        nfds_t np = 0;
        p[np++] = {stop_pipe_[0], POLLIN, 0};
        int in_slot = -1, out_slot = -1;
        // The limit is tested before reading, so the queue can exceed it by less than one 256 KiB
        // buffer. Not polling the input lets TCP slow the sender down.
        if (in_open && queued < max_queued_bytes) {
            in_slot = static_cast<int>(np);
            p[np++] = {in, POLLIN, 0};
        }
        if (out_blocked) {
            out_slot = static_cast<int>(np);
            p[np++] = {out, POLLOUT, 0};
        }
        struct timespec wait_ts;
        // A null timeout sleeps until a descriptor is ready. That suits an empty queue, and also a
        // blocked output, where the due time has passed and only POLLOUT helps.
        struct timespec *wait = nullptr;
        if (!queue.empty() && !out_blocked) {
            int64_t left = queue.front().due_ns - now_ns();
            // The chunk may have come due since the send loop; ppoll rejects a negative timeout,
            // which would cut the link.
            if (left < 0)
                left = 0;
            wait_ts.tv_sec = static_cast<time_t>(left / 1000000000);
            wait_ts.tv_nsec = static_cast<long>(left % 1000000000);
            wait = &wait_ts;
        }
        if (ppoll(p, np, wait, nullptr) < 0) {
            if (errno == EINTR)
                continue;
            link->cut();
            return;
        }
        // Stopping discards chunks still queued.
        if (p[0].revents) {
            link->cut();
            return;
        }
        if (out_slot >= 0 && p[out_slot].revents) {
            if (p[out_slot].revents & (POLLERR | POLLHUP)) {
                link->cut();
                return;
            }
            out_blocked = false;
        }
        if (in_slot >= 0 && p[in_slot].revents) {
            ssize_t n = recv(in, buf.data(), buf.size(), 0);
            if (n > 0) {
                chunk c;
                c.bytes.assign(buf.data(), buf.data() + n);
                // The delay is fixed at reading time: 250 us makes the chunk due 250000 ns from
                // now, whatever is set later.
                c.due_ns = now_ns() + delay_us_.load() * 1000;
                queued += c.bytes.size();
                queue.push_back(std::move(c));
            } else if (n == 0) {
                in_open = false;
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                link->cut();
                return;
            }
        }
    }
}
