// Merging the workers' jobs on the calling thread, in the order of the
// one-thread scan: their notices, what they could not compare, the pending
// table, and at the end the blocks their entries lie in, made the list's.
#ifndef BRINDEL_ENGINE_JOB_MERGER_H
#define BRINDEL_ENGINE_JOB_MERGER_H

#include <deque>
#include <vector>

#include "engine/engine.h"
#include "engine/spread/job.h"
#include "engine/store/entry_blocks.h"
#include "engine/store/scan_layout.h"

namespace scan_workers {

class job_merger {
public:
    job_merger(entry_list &list, const scan_options &opt, const scan_reporter &rep,
               scan_result &result, part_log &log)
        : list_(list), opt_(opt), rep_(rep), result_(result), log_(log)
    {
    }

    // Takes the results of finished job j: gives its notices, counts what
    // it could not compare and fills the pending table at once; its common
    // subdirectories join the end of `next` (with subdirs on) or are queued
    // in the pending table.
    void merge(job &j, std::deque<job *> &next);

    // Puts a job that is not merged into the pending table, as the
    // one-thread scan would have queued it.
    void queue(job &j);

    // Makes the entries the list's, in the order of the scan: the blocks
    // they lie in join the list as they are. Only once no worker runs.
    // Entries of pairs not merged (no worker was left for the rest) are
    // emptied, so that their names' memory is given back at once.
    void hand_over_entries(std::vector<block_store *> stores);

    void set_all_merged(bool all) { all_merged_ = all; }

private:
    void add_entries(const job &j, const entry_range &r);
    // Empties every entry of the blocks that is not in a merged range.
    void empty_unmerged(std::vector<block_store *> &stores);
    // Notes which chunk of the thread's names holds the name at `p`.
    static void note_name(const block_store &s, std::vector<char> &used, const char *p);

    entry_list &list_;
    const scan_options &opt_;
    const scan_reporter &rep_;
    scan_result &result_;
    part_log &log_;
    std::vector<entry_range> ranges_;  // in the order of the scan
    bool all_merged_ = true;
};

}  // namespace scan_workers

#endif
