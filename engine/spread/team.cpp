// The thread team: its helpers, started once, and the steps handed to them.
#include "engine/spread/team.h"

#include <exception>

#include "engine/spread/threads.h"

// Helpers wait for the round number to move, run their part unlocked, then count themselves out of
// busy_. The caller publishes a step, runs its own parts and waits for busy_ to reach 0, so rounds
// do not overlap. Calls to run must not overlap either, since they share one step slot.
thread_team::thread_team(int parts) : parts_(parts < 1 ? 1 : parts)
{
    signals_blocked blocked;
    for (int t = 1; t < parts_; ++t) {
        try {
            helpers_.emplace_back([this, t] { help(t); });
        } catch (const std::exception &) {
            break;  // the parts left run on the calling thread
        }
    }
}

thread_team::~thread_team()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    go_.notify_all();
    for (std::thread &t : helpers_)
        t.join();
}

void thread_team::help(int part)
{
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // A helper that starts or comes back after the notify still finds the step, because its
        // round differs from the last one seen.
        go_.wait(lock, [&] { return stopping_ || round_ != seen; });
        if (stopping_)
            return;
        seen = round_;
        const step_call call = call_;
        const void *step = step_;
        lock.unlock();
        call(step, part);
        lock.lock();
        if (--busy_ == 0)
            done_.notify_one();
    }
}

void thread_team::run_step(step_call call, const void *step)
{
    const int started = static_cast<int>(helpers_.size());
    {
        std::lock_guard<std::mutex> lock(mutex_);
        call_ = call;
        step_ = step;
        busy_ = started;
        ++round_;
    }
    go_.notify_all();
    call(step, 0);
    // With 8 parts and 3 helpers started, this thread runs part 0, then 4 to 7.
    for (int t = started + 1; t < parts_; ++t)
        call(step, t);
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return busy_ == 0; });
    step_ = nullptr;
}
