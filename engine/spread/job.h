// The workers' jobs: one directory pair compared by the workers, its slices
// when its names are many, and what each part of it found, kept apart until
// the calling thread merges it (engine/spread/job_merger.h).
#ifndef BRINDEL_ENGINE_JOB_H
#define BRINDEL_ENGINE_JOB_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "engine/compare/dir_names.h"
#include "engine/compare/pair.h"
#include "engine/engine.h"
#include "engine/store/entry_blocks.h"

namespace scan_workers {

struct job;

// Set once by the thread that completes a job, read by the merging thread
// without the pool's lock. Moves with the job while no thread shares it.
class done_flag {
public:
    done_flag() = default;
    done_flag(done_flag &&o) noexcept : v_(o.v_.load(std::memory_order_relaxed)) {}
    done_flag &operator=(done_flag &&o) noexcept
    {
        v_.store(o.v_.load(std::memory_order_relaxed), std::memory_order_relaxed);
        return *this;
    }
    void set() { v_.store(true, std::memory_order_release); }
    bool get() const { return v_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> v_{false};
};

// Entries of one part of a job: block[first .. first + count).
struct entry_range {
    entry_block *block = nullptr;
    size_t first = 0;
    size_t count = 0;
};

// What one slice of a pair's names found (a pair that is not sliced is one
// slice). Its entries stay together in one block.
struct part {
    entry_range entries;
    std::vector<job> children;  // the common subdirectories, in directory order
    int not_compared = 0;
    std::string first_not_compared;
    std::vector<not_compared_item> not_compared_items;  // kept only when the scan is asked to
    bool too_deep = false;  // "Maximum Levels Reached!" for this pair
    int too_deep_dirs = 0;
    std::string first_too_deep;
    int64_t compared = 0;  // items compared

    // Forgets what a run that did not finish found, so that the part can be
    // run again from the start. Its entries are the last of their block.
    void reset_part();
    // Adds what a later slice of the same pair found.
    void append(part &later);
};

// One slice of a large directory: names read one after the other, and what
// their comparison found.
struct slice_part : part {
    name_list names;
};

// The open directories of a pair whose names are compared in slices,
// shared by the slices and closed when the last is done. The slices are
// handed out while the directory is still being read.
struct sliced_pair {
    pair_dirs dirs;
    std::deque<slice_part> slices;  // in reading order; only the reading thread adds
    std::atomic<size_t> left{1};    // slices not done, and 1 while the directory is read
};

// One pair compared by the workers. The worker that compares its parent
// creates it; the workers that take it fill in the results; the merging
// thread reads them once `done` is set.
struct job : part {
    std::string rel;
    uint64_t dev = 0, ino = 0;          // of the Src side
    uint64_t dst_dev = 0, dst_ino = 0;  // of the Dst side
    const job *parent = nullptr;
    int level = 0;

    bool open_failed = false;
    bool opened = false;       // the Src directory was opened for comparison
    bool read_failed = false;  // reading it failed part of the way
    int read_error = 0;        // ... with this errno
    std::unique_ptr<sliced_pair> sliced;
    std::vector<entry_range> more_entries;  // of slices 1 .. n-1, in order

    done_flag done;       // set when the results are complete
    bool merged = false;  // merging thread only
    int32_t index = 0;    // merging thread only: place in its level of the pending table

    void reset()
    {
        reset_part();
        open_failed = opened = read_failed = false;
        read_error = 0;
        sliced.reset();
        more_entries.clear();
    }
};

// Moves the items of `later` to the end of `to`.
void append_items(std::vector<not_compared_item> &to, std::vector<not_compared_item> &later);

// The devices and inodes of job j's pair and of its ancestors.
ancestry ancestry_of(const job &j);

// Where a part's entries begin: after the last entries of this thread.
void start_entries(part &p, block_store &blocks);

}  // namespace scan_workers

#endif
