// Merging the workers' jobs in the order of the one-thread scan, and handing
// their entries to the list.
#include "engine/spread/job_merger.h"

#include <algorithm>
#include <functional>
#include <string>
#include <utility>

#include "engine/compare/pair.h"
#include "engine/compare/pending.h"
#include "engine/store/store_access.h"

namespace scan_workers {

// Finished jobs are folded one by one into the scan result and the pending table, while their
// entries stay in the workers' blocks and are only remembered as ranges in ranges_. A parent must
// go through merge before its children, since queue reads the index given to the parent. After the
// last merge, hand_over_entries moves names and blocks to the list and appends the remembered
// ranges in merge order. If jobs were left out, set_all_merged(false) must come before it, or
// their entries are not emptied.
void job_merger::merge(job &j, std::deque<job *> &next)
{
    if (j.open_failed && rep_.opendir_failed)
        rep_.opendir_failed(src_dir_path(opt_, j.level, j.rel));
    if (j.too_deep && rep_.max_levels)
        rep_.max_levels(src_dir_path(opt_, j.level, j.rel));
    // Goes into the job's own tally first, so that the block below carries it into the result.
    if (j.read_failed)
        note_not_compared(j.not_compared, j.first_not_compared,
                          opt_.keep_not_compared ? &j.not_compared_items : nullptr,
                          j.level == 0 ? std::string(".") : j.rel, NOT_READ_SRC_DIR,
                          j.read_error);
    if (j.not_compared > 0) {
        // Tested before the addition: with jobs counting 0, 2 and 3, the first message comes from
        // the second job and the total is 5.
        if (result_.not_compared == 0)
            result_.first_not_compared = std::move(j.first_not_compared);
        result_.not_compared += j.not_compared;
        append_items(result_.not_compared_items, j.not_compared_items);
    }
    if (j.too_deep_dirs > 0) {
        if (result_.too_deep == 0)
            result_.first_too_deep = std::move(j.first_too_deep);
        result_.too_deep += j.too_deep_dirs;
    }
    // The top pair's row must already exist, so only its identity is filled in.
    if (j.level == 0) {
        pending_dir &top = list_.pending->levels[0][0];
        top.dev = j.dev;
        top.ino = j.ino;
        top.dst_dev = j.dst_dev;
        top.dst_ino = j.dst_ino;
        j.index = 0;
    } else {
        // Moves j.rel away, so the notices above, which build paths from it, must come first.
        queue(j);
    }
    j.merged = true;
    result_.counts.dirs += j.opened ? 1 : 0;
    result_.counts.items += j.compared;
    // Needs j.index, set above, for the log.
    if (j.entries.count > 0)
        add_entries(j, j.entries);
    for (const entry_range &r : j.more_entries)
        add_entries(j, r);
    for (job &c : j.children) {
        // `next` points into j.children, so that vector must not change while they wait.
        if (opt_.subdirs)
            next.push_back(&c);
        else
            queue(c);
    }
}

void job_merger::queue(job &j)
{
    std::vector<pending_dir> &level = list_.pending->levels[j.level];
    j.index = static_cast<int32_t>(level.size());
    level.push_back(
        pending_dir{std::move(j.rel), j.dev, j.ino, j.dst_dev, j.dst_ino, j.parent->index});
}

void job_merger::hand_over_entries(std::vector<block_store *> stores)
{
    if (!all_merged_)
        empty_unmerged(stores);
    // The chunks of the names first, then the blocks that hold entries
    // of the list; the others go.
    entry_store &to = list_.entries;
    for (block_store *s : stores)
        store_access::take_names(to, s->names);
    // A block may appear several times here, once per range, which the binary search tolerates.
    std::vector<const entry_block *> used;
    used.reserve(ranges_.size());
    for (const entry_range &r : ranges_)
        used.push_back(r.block);
    std::sort(used.begin(), used.end(), std::less<const entry_block *>());
    for (block_store *s : stores) {
        for (std::unique_ptr<entry_block> &b : s->blocks)
            if (std::binary_search(used.begin(), used.end(), b.get(),
                                   std::less<const entry_block *>()))
                store_access::take_block(to, std::move(b));
        s->blocks.clear();
    }
    // The ranges' block pointers still hold, because the blocks changed owner, not address.
    for (const entry_range &r : ranges_)
        store_access::append_run(to, r.block->data() + r.first, r.count);
}

void job_merger::add_entries(const job &j, const entry_range &r)
{
    log_.note(j.level, j.index, r.count);
    result_.counts.differences += static_cast<int64_t>(r.count);
    ranges_.push_back(r);
}

void job_merger::empty_unmerged(std::vector<block_store *> &stores)
{
    // Sorted as a copy, because ranges_ must keep the scan order for the hand-over.
    std::vector<entry_range> merged = ranges_;
    std::sort(merged.begin(), merged.end(), [](const entry_range &a, const entry_range &b) {
        return a.block != b.block ? std::less<entry_block *>()(a.block, b.block)
                                  : a.first < b.first;
    });
    for (block_store *s : stores) {
        std::vector<char> used(s->names.chunks().size(), 0);
        for (std::unique_ptr<entry_block> &b : s->blocks) {
            // Only blocks are compared, so this finds the block's range with the lowest first.
            auto r = std::lower_bound(merged.begin(), merged.end(), b.get(),
                                      [](const entry_range &x, const entry_block *blk) {
                                          return std::less<const entry_block *>()(x.block, blk);
                                      });
            size_t i = 0;
            for (; i < b->size(); ++i) {
                // With ranges 2..4 and 7..8 in a block of 10, entries 0, 1, 5, 6 and 9 are
                // emptied.
                while (r != merged.end() && r->block == b.get() && r->first + r->count <= i)
                    ++r;
                if (r != merged.end() && r->block == b.get() && r->first <= i) {
                    note_name(*s, used, (*b)[i].name.data());
                    continue;
                }
                (*b)[i] = list_entry{};
            }
        }
        // The chunks that hold no merged entry's name go as well (a
        // thread writes its entries' names into its own chunks).
        s->names.keep_only([&](size_t k) { return used[k] != 0; });
    }
}

void job_merger::note_name(const block_store &s, std::vector<char> &used, const char *p)
{
    const name_chunk_list &chunks = s.names.chunks();
    for (size_t k = 0; k < chunks.size(); ++k)
        if (chunks[k]->holds(p)) {
            used[k] = 1;
            return;
        }
}

}  // namespace scan_workers
