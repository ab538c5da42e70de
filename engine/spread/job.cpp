// What the parts of a job found: forgetting it for a new run, joining a later
// slice's, and where a part's entries begin.
#include "engine/spread/job.h"

#include <utility>

namespace scan_workers {

void append_items(std::vector<not_compared_item> &to, std::vector<not_compared_item> &later)
{
    if (to.empty())
        to.swap(later);
    else
        for (not_compared_item &i : later)
            to.push_back(std::move(i));
}

void part::reset_part()
{
    // This has to come before the range is cleared below, which forgets the block and where to cut
    // it.
    if (entries.block && entries.count > 0)
        entries.block->cut(entries.first);
    entries = entry_range();
    // Swapping with a temporary gives the storage back too; clear() would keep it.
    std::vector<job>().swap(children);
    not_compared = 0;
    first_not_compared.clear();
    std::vector<not_compared_item>().swap(not_compared_items);
    too_deep = false;
    too_deep_dirs = 0;
    first_too_deep.clear();
    compared = 0;
}

// Call it in slice order, as the first names kept are those of the earliest slice that has one.
// The entry range of `later` is not joined here.
void part::append(part &later)
{
    for (job &c : later.children)
        children.push_back(std::move(c));
    if (later.not_compared > 0) {
        // Tested before the counts are added: with 0 here and 2 in `later`, its name is taken and
        // the count becomes 2.
        if (not_compared == 0)
            first_not_compared = std::move(later.first_not_compared);
        not_compared += later.not_compared;
        append_items(not_compared_items, later.not_compared_items);
    }
    too_deep = too_deep || later.too_deep;
    if (later.too_deep_dirs > 0) {
        if (too_deep_dirs == 0)
            first_too_deep = std::move(later.first_too_deep);
        too_deep_dirs += later.too_deep_dirs;
    }
    compared += later.compared;
}

ancestry ancestry_of(const job &j)
{
    ancestry anc;
    // A job at level 0 gets an empty ancestry, yet the walk from a deeper job includes it.
    if (j.level > 0)
        for (const job *p = &j; p; p = p->parent)
            anc.add(p->dev, p->ino, p->dst_dev, p->dst_ino);
    return anc;
}

void start_entries(part &p, block_store &blocks)
{
    // With no block yet, the range keeps its null block.
    if (!blocks.blocks.empty()) {
        p.entries.block = blocks.blocks.back().get();
        p.entries.first = p.entries.block->size();
    }
}

}  // namespace scan_workers
