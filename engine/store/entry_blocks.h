// Where a scan writes the entries it finds: blocks of memory mapped for
// them, which then become the list's as they are (engine/store/entry_store.h).
#ifndef BRINDEL_ENGINE_ENTRY_BLOCKS_H
#define BRINDEL_ENGINE_ENTRY_BLOCKS_H

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

#include "base/mapped_pages.h"
#include "engine/store/entry.h"
#include "engine/store/entry_store.h"
#include "engine/store/name_chunks.h"

// Entries found by a scan lie in blocks of memory mapped for them (their
// names in the thread's name chunks, engine/store/name_chunks.h): a block is given
// back whole with the list, its pages past the last entry as soon as the
// list takes it.
class entry_block {
public:
    explicit entry_block(size_t capacity)
        : pages_(capacity * sizeof(list_entry)),
          data_(reinterpret_cast<list_entry *>(pages_.data())),
          capacity_(pages_.bytes() / sizeof(list_entry))
    {
    }
    ~entry_block() { release(); }
    entry_block(const entry_block &) = delete;
    entry_block &operator=(const entry_block &) = delete;

    size_t size() const { return size_; }
    bool full() const { return size_ == capacity_; }
    list_entry *data() { return data_; }
    // Bytes mapped for the block.
    size_t bytes() const { return pages_.bytes(); }
    list_entry &operator[](size_t i) { return data_[i]; }
    void push(list_entry &&e)
    {
        new (data_ + size_) list_entry(std::move(e));
        ++size_;
    }
    // Ends the block at `size` entries.
    void cut(size_t size)
    {
        while (size_ > size)
            data_[--size_].~list_entry();
    }
    // Gives back the whole pages past the last entry: no entry is added
    // after that but in the page that holds the last.
    void trim()
    {
        if (size_ == 0) {
            release();
            return;
        }
        pages_.keep(size_ * sizeof(list_entry));
        capacity_ = pages_.bytes() / sizeof(list_entry);
    }
    // Gives the memory back; the block is empty from then on.
    void release()
    {
        cut(0);
        pages_.release();
        data_ = nullptr;
        capacity_ = 0;
    }

private:
    mapped_pages pages_;
    list_entry *data_;
    size_t size_ = 0;
    size_t capacity_;
};

// The blocks of one thread, and the chunks of the names of their entries;
// only that thread adds to them while the scan runs.
struct block_store {
    name_chunks names;  // before the blocks: the entries go first
    std::vector<std::unique_ptr<entry_block>> blocks;
};

const size_t BLOCK_ENTRIES = (size_t(1) << 20) / sizeof(list_entry);

// The entries one thread finds, in the order it finds them (the
// one-thread scan).
class entry_run {
public:
    size_t size() const { return count_; }
    // Where the names of the entries are written.
    name_chunks &names() { return names_; }
    // Throws std::bad_alloc when no block can be had.
    void push(list_entry &&e);
    // Hands the entries, and the blocks they lie in, to the end of `to`, in
    // order. Memory that runs out for to's index leaves the entries from
    // `failed_at` (to's size then) on not listed; false then.
    bool hand_to(entry_store &to, size_t &failed_at);

private:
    name_chunks names_;  // before the blocks: the entries go first
    std::vector<std::unique_ptr<entry_block>> blocks_;
    size_t count_ = 0;
};

#endif
