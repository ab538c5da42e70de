// A TCP proxy on loopback that holds back every chunk it forwards for a set
// time in each direction: a network's round trip on a kernel without netem.
#ifndef BRINDEL_BENCH_DELAY_PROXY_H
#define BRINDEL_BENCH_DELAY_PROXY_H

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct proxy_link;

class delay_proxy {
public:
    delay_proxy() = default;
    delay_proxy(const delay_proxy &) = delete;
    delay_proxy &operator=(const delay_proxy &) = delete;
    // Stops accepting, ends every connection and joins every thread.
    ~delay_proxy();

    // Listens on a free port of 127.0.0.1 and forwards each connection to
    // 127.0.0.1:target_port. False, with `why`, when it cannot listen.
    bool start(int target_port, std::string &why);
    int port() const { return port_; }

    // Microseconds each chunk waits in each direction before it is passed
    // on (a round trip costs twice this); for chunks read from now on.
    void set_delay_us(long us) { delay_us_.store(us); }
    long delay_us() const { return delay_us_.load(); }

    // Connections accepted so far.
    long connections() const { return accepted_.load(); }

private:
    struct pump_thread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void accept_loop();
    void pump(int in, int out, std::shared_ptr<proxy_link> link);
    void reap_finished();

    int listen_fd_ = -1;
    int stop_pipe_[2] = {-1, -1};  // readable once the proxy stops
    int port_ = 0;
    int target_port_ = 0;
    std::atomic<long> delay_us_{0};
    std::atomic<long> accepted_{0};
    std::thread acceptor_;
    std::mutex pumps_mutex_;
    std::vector<pump_thread> pumps_;
};

#endif
