// The one-thread scan's run of entries, handed to the list.
#include "engine/store/entry_blocks.h"

#include <algorithm>

#include "engine/store/store_access.h"

void entry_run::push(list_entry &&e)
{
    // The blocks grow with the report, from a page on: a small report
    // takes little more than it needs.
    if (blocks_.empty() || blocks_.back()->full())
        blocks_.push_back(
            std::unique_ptr<entry_block>(new entry_block(std::min(BLOCK_ENTRIES, count_ + 1))));
    blocks_.back()->push(std::move(e));
    ++count_;
}

bool entry_run::hand_to(entry_store &to, size_t &failed_at)
{
    bool whole = true;
    try {
        store_access::take_names(to, names_);
    } catch (const std::bad_alloc &) {
        // No entry is listed whose name would have no memory to lie in.
        failed_at = to.size();
        whole = false;
    }
    for (std::unique_ptr<entry_block> &b : blocks_) {
        if (!whole)
            break;
        try {
            list_entry *first = b->data();
            size_t count = b->size();
            store_access::take_block(to, std::move(b));
            store_access::append_run(to, first, count);
        } catch (const std::bad_alloc &) {
            failed_at = to.size();
            whole = false;
        }
    }
    blocks_.clear();
    names_.clear();
    count_ = 0;
    return whole;
}
