// A few threads kept for the steps of one large job (filling the list,
// sorting it): each step runs on all of them at once, and starting the
// threads once saves starting them again for every step.
#ifndef BRINDEL_ENGINE_TEAM_H
#define BRINDEL_ENGINE_TEAM_H

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class thread_team {
public:
    // Up to `parts` - 1 helper threads, started with every signal blocked;
    // fewer when the system lets fewer start.
    explicit thread_team(int parts);
    ~thread_team();
    thread_team(const thread_team &) = delete;
    thread_team &operator=(const thread_team &) = delete;

    int parts() const { return parts_; }

    // Runs step(t) for every t in [0, parts()) and returns once all are
    // done. The calling thread runs part 0, and the parts of helpers that
    // did not start. A step is noexcept: a helper has no one to hand an
    // exception to, and the parts still running would be left waited for.
    // Nothing is allocated, so a step can follow one that moved entries
    // without a way to fail between.
    template <class Step>
    void run(const Step &step)
    {
        static_assert(noexcept(step(0)), "a step of a thread team is noexcept");
        run_step(&call<Step>, &step);
    }

private:
    using step_call = void (*)(const void *step, int part) noexcept;
    template <class Step>
    static void call(const void *step, int part) noexcept
    {
        (*static_cast<const Step *>(step))(part);
    }
    void run_step(step_call call, const void *step);
    void help(int part);

    const int parts_;
    std::mutex mutex_;
    std::condition_variable go_;
    std::condition_variable done_;
    step_call call_ = nullptr;
    const void *step_ = nullptr;
    uint64_t round_ = 0;  // counts the steps handed out
    int busy_ = 0;        // helpers still running the current step
    bool stopping_ = false;
    std::vector<std::thread> helpers_;
};

#endif
