#include "engine/store/entry_store.h"

#include <algorithm>
#include <new>
#include <utility>

#include "engine/store/entry_blocks.h"
#include "engine/store/name_chunks.h"
#include "engine/store/scan_layout.h"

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

void entry_store::take_names(name_chunks &names)
{
    names.hand_to(names_);
}

void entry_store::take_block(std::unique_ptr<entry_block> b)
{
    // Room first: a block that cannot be taken is given back whole.
    if (blocks_.size() == blocks_.capacity())
        blocks_.reserve(blocks_.size() * 2 + 4);
    b->trim();
    blocks_.push_back(std::move(b));
    layout_.reset();
}

void entry_store::append_run(list_entry *first, size_t count)
{
    if (count == 0)
        return;
    layout_.reset();
    const size_t end = size_ + count;
    const size_t marks = ((end - 1) >> INDEX_SHIFT) + 1;
    // Joins the last run when it lies right before this one.
    const bool joins = !runs_.empty() && runs_.back().data + (size_ - runs_.back().start) == first;
    if (!joins && runs_.size() == runs_.capacity())
        runs_.reserve(runs_.size() * 2 + 16);
    if (marks > run_at_.capacity())
        run_at_.reserve(std::max(marks, run_at_.capacity() * 2));
    if (!joins)
        runs_.push_back(run{first, size_});
    const uint32_t last = static_cast<uint32_t>(runs_.size() - 1);
    while (run_at_.size() < marks)
        run_at_.push_back(last);
    size_ = end;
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
    append_run(b->data() + b->size() - 1, 1);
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

void entry_store::set_layout(std::unique_ptr<scan_layout> layout)
{
    layout_ = std::move(layout);
}

void entry_store::forget_layout()
{
    layout_.reset();
}

void entry_store::replace_runs(const std::vector<std::pair<list_entry *, size_t>> &runs)
{
    std::vector<run> fresh;
    fresh.reserve(runs.size());
    std::vector<uint32_t> at;
    at.reserve(size_ == 0 ? 0 : ((size_ - 1) >> INDEX_SHIFT) + 1);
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
    runs_.swap(fresh);
    run_at_.swap(at);
}
