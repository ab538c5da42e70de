#include "engine/entry_blocks.h"

#include <algorithm>
#include <cstdint>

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

bool entry_run::move_into(std::vector<list_entry> &to, size_t &failed_at)
{
    try {
        reserve_entries(to, count_);
    } catch (const std::bad_alloc &) {
        // The array grows as it can.
    }
    for (std::unique_ptr<entry_block> &b : blocks_) {
        for (size_t i = 0; i < b->size(); ++i) {
            try {
                to.push_back(std::move((*b)[i]));
            } catch (const std::bad_alloc &) {
                failed_at = to.size();
                blocks_.clear();
                count_ = 0;
                return false;
            }
        }
        b->release_moved();
    }
    blocks_.clear();
    count_ = 0;
    return true;
}

void reserve_entries(std::vector<list_entry> &v, size_t more)
{
    const size_t before = v.capacity();
    v.reserve(v.size() + more);
    if (v.capacity() == before)
        return;
    // Large pages for a large array: fewer faults to fill it, and fewer
    // misses of the address cache when the sort moves its entries about.
    // (Mapping its pages ahead on several threads was tried: it kept the
    // whole array beside the blocks it is filled from, a third more memory
    // at the peak, for no time that could be told from the noise.)
    const size_t large_from = size_t(16) << 20;
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    uintptr_t begin = reinterpret_cast<uintptr_t>(v.data() + v.size());
    uintptr_t end = reinterpret_cast<uintptr_t>(v.data() + v.capacity());
    begin = (begin + page - 1) / page * page;
    end = end / page * page;
    if (end > begin && end - begin >= large_from)
        madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
}
