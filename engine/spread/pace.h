// "Checking" at most 60 times a second: the pace of the scan's progress
// text, kept by the thread that calls the reporter.
#ifndef BRINDEL_ENGINE_PACE_H
#define BRINDEL_ENGINE_PACE_H

#include <chrono>
#include <string>

#include "engine/engine.h"

class checking_pace {
public:
    // `counts` are the scan's counts so far, passed on with each text.
    checking_pace(const scan_reporter &rep, const scan_counts &counts) : rep_(rep), counts_(counts) {}

    // True when a text shown now would keep to the pace.
    bool due(std::chrono::steady_clock::time_point now) const
    {
        return !shown_ || now - last_ >= interval;
    }

    // Asks whether the scan is to stop, at most once per interval; throws
    // scan_stopped when it is.
    void check_stop()
    {
        if (!rep_.stop_asked)
            return;
        auto now = std::chrono::steady_clock::now();
        if (asked_ && now - last_asked_ < interval)
            return;
        asked_ = true;
        last_asked_ = now;
        if (rep_.stop_asked())
            throw scan_stopped{counts_};
    }

    // Shows the directory unless one was shown too short a time ago (and
    // asks whether to stop).
    void offer(const std::string &src_dir)
    {
        check_stop();
        auto now = std::chrono::steady_clock::now();
        if (!due(now))
            return;
        shown_ = true;
        last_ = now;
        if (rep_.progress)
            rep_.progress(counts_);
        if (rep_.checking)
            rep_.checking(src_dir);
    }

    static constexpr std::chrono::nanoseconds interval{1000000000 / 60};

private:
    const scan_reporter &rep_;
    const scan_counts &counts_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point last_;
    bool asked_ = false;
    std::chrono::steady_clock::time_point last_asked_;
};

#endif
