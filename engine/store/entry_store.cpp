// The entry store: its runs, its index, and the blocks and chunks it owns.
#include "engine/store/entry_store.h"

#include <algorithm>
#include <new>
#include <utility>

#include "engine/store/entry_blocks.h"
#include "engine/store/name_chunks.h"
#include "engine/store/scan_layout.h"
#include "engine/store/store_access.h"

entry_store::entry_store() = default;
entry_store::~entry_store() = default;
entry_store::entry_store(entry_store &&other) noexcept
    : names_(std::move(other.names_)),
      blocks_(std::move(other.blocks_)),
      runs_(std::move(other.runs_)),
      run_at_(std::move(other.run_at_)),
      size_(other.size_),
      layout_(std::move(other.layout_))
{
    other.size_ = 0;
}

entry_store &entry_store::operator=(entry_store &&other) noexcept
{
    if (this != &other) {
        // The entries go before the chunks their names lie in.
        blocks_ = std::move(other.blocks_);
        names_ = std::move(other.names_);
        runs_ = std::move(other.runs_);
        run_at_ = std::move(other.run_at_);
        size_ = other.size_;
        layout_ = std::move(other.layout_);
        other.blocks_.clear();
        other.names_.clear();
        other.runs_.clear();
        other.run_at_.clear();
        other.size_ = 0;
    }
    return *this;
}

entry_store &entry_store::operator=(std::initializer_list<list_entry> entries)
{
    entry_store fresh;
    for (const list_entry &e : entries)
        fresh.push_back(e);
    *this = std::move(fresh);
    return *this;
}

void entry_store::clear()
{
    layout_.reset();
    // Swapped with empty vectors so that their memory goes as well.
    std::vector<run>().swap(runs_);
    std::vector<uint32_t>().swap(run_at_);
    size_ = 0;
    std::vector<std::unique_ptr<entry_block>>().swap(blocks_);
    std::vector<std::unique_ptr<name_chunk>>().swap(names_);
}

void store_access::take_names(entry_store &s, name_chunks &names)
{
    names.hand_to(s.names_);
}

void store_access::take_block(entry_store &s, std::unique_ptr<entry_block> b)
{
    // Room first: a block that cannot be taken is given back whole.
    if (s.blocks_.size() == s.blocks_.capacity())
        s.blocks_.reserve(s.blocks_.size() * 2 + 4);
    b->trim();
    s.blocks_.push_back(std::move(b));
    s.layout_.reset();
}

void store_access::append_run(entry_store &s, list_entry *first, size_t count)
{
    if (count == 0)
        return;
    s.layout_.reset();
    const size_t end = s.size_ + count;
    const size_t marks = ((end - 1) >> entry_store::INDEX_SHIFT) + 1;
    // Joins the last run when it lies right before this one.
    const bool joins =
        !s.runs_.empty() && s.runs_.back().data + (s.size_ - s.runs_.back().start) == first;
    if (!joins && s.runs_.size() == s.runs_.capacity())
        s.runs_.reserve(s.runs_.size() * 2 + 16);
    if (marks > s.run_at_.capacity())
        s.run_at_.reserve(std::max(marks, s.run_at_.capacity() * 2));
    if (!joins)
        s.runs_.push_back(entry_store::run{first, s.size_});
    const uint32_t last = static_cast<uint32_t>(s.runs_.size() - 1);
    while (s.run_at_.size() < marks)
        s.run_at_.push_back(last);
    s.size_ = end;
}

void entry_store::push_back(list_entry &&e)
{
    entry_block *b = blocks_.empty() ? nullptr : blocks_.back().get();
    // The last block takes it when the list ends at the block's end.
    bool fits = b && !b->full() && !runs_.empty() &&
                runs_.back().data + (size_ - runs_.back().start) == b->data() + b->size();
    if (!fits) {
        // The blocks grow with the list, from a page on: a small list
        // takes little more than it needs.
        if (blocks_.size() == blocks_.capacity())
            blocks_.reserve(blocks_.size() * 2 + 4);
        std::unique_ptr<entry_block> fresh(new entry_block(std::min(BLOCK_ENTRIES, size_ + 1)));
        b = fresh.get();
        blocks_.push_back(std::move(fresh));
    }
    // Room in the index first, so that nothing changes when memory runs out.
    const size_t marks = (size_ >> INDEX_SHIFT) + 1;
    if (marks > run_at_.capacity())
        run_at_.reserve(std::max(marks, run_at_.capacity() * 2));
    if (runs_.size() == runs_.capacity())
        runs_.reserve(runs_.size() * 2 + 16);
    b->push(std::move(e));
    store_access::append_run(*this, b->data() + b->size() - 1, 1);
}

void entry_store::resize(size_t n)
{
    layout_.reset();
    if (n >= size_) {
        while (size_ < n)
            push_back(list_entry{});
        return;
    }
    entry_store kept;
    // The names that lie in chunks stay where they are.
    kept.names_.swap(names_);
    try {
        for (size_t i = 0; i < n; ++i)
            kept.push_back(std::move((*this)[i]));
    } catch (...) {
        names_.swap(kept.names_);
        throw;
    }
    *this = std::move(kept);
}

size_t entry_store::mapped_bytes() const
{
    size_t bytes = 0;
    for (const std::unique_ptr<entry_block> &b : blocks_)
        bytes += b->bytes();
    return bytes + name_bytes();
}

size_t entry_store::name_bytes() const
{
    size_t bytes = 0;
    for (const std::unique_ptr<name_chunk> &c : names_)
        bytes += c->bytes();
    return bytes;
}

void store_access::set_layout(entry_store &s, std::unique_ptr<scan_layout> layout)
{
    s.layout_ = std::move(layout);
}

void store_access::forget_layout(entry_store &s)
{
    s.layout_.reset();
}

void store_access::replace_runs(entry_store &s,
                                const std::vector<std::pair<list_entry *, size_t>> &runs)
{
    using run = entry_store::run;
    const unsigned INDEX_SHIFT = entry_store::INDEX_SHIFT;
    std::vector<run> fresh;
    fresh.reserve(runs.size());
    std::vector<uint32_t> at;
    at.reserve(s.size_ == 0 ? 0 : ((s.size_ - 1) >> INDEX_SHIFT) + 1);
    size_t pos = 0;
    for (const std::pair<list_entry *, size_t> &r : runs) {
        if (r.second == 0)
            continue;
        if (!fresh.empty() && fresh.back().data + (pos - fresh.back().start) == r.first) {
            // Joins the run before it.
        } else {
            fresh.push_back(run{r.first, pos});
        }
        pos += r.second;
        while ((at.size() << INDEX_SHIFT) < pos)
            at.push_back(static_cast<uint32_t>(fresh.size() - 1));
    }
    s.runs_.swap(fresh);
    s.run_at_.swap(at);
}
