#include "engine/entry_blocks.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <thread>

#include "engine/threads.h"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14
#endif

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
        b->release();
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
    // Below this the page faults cost less than starting threads.
    const size_t threaded_from = size_t(16) << 20;
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    uintptr_t begin = reinterpret_cast<uintptr_t>(v.data() + v.size());
    uintptr_t end = reinterpret_cast<uintptr_t>(v.data() + v.capacity());
    begin = (begin + page - 1) / page * page;
    end = end / page * page;
    if (end <= begin || end - begin < threaded_from)
        return;
    int threads = std::min(processors_allowed(), 16);
    if (threads < 2)
        return;
    // Each thread maps whole pages of its share; the array's contents are
    // not touched (a page that cannot be mapped now is mapped when written).
    const uintptr_t pages = (end - begin) / page;
    auto populate = [=](int t) {
        uintptr_t from = begin + pages * static_cast<uintptr_t>(t) / static_cast<uintptr_t>(threads) * page;
        uintptr_t to = begin + pages * static_cast<uintptr_t>(t + 1) / static_cast<uintptr_t>(threads) * page;
        if (to > from)
            madvise(reinterpret_cast<void *>(from), to - from, MADV_POPULATE_WRITE);
    };
    std::vector<std::thread> started;
    {
        signals_blocked blocked;
        for (int t = 1; t < threads; ++t) {
            try {
                started.emplace_back(populate, t);
            } catch (const std::exception &) {
                break;
            }
        }
    }
    for (int t = static_cast<int>(started.size()) + 1; t < threads; ++t)
        populate(t);
    populate(0);
    for (std::thread &th : started)
        th.join();
}
