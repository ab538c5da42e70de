// Where a scan writes the entries it finds: blocks of memory mapped for
// them, which then become the list's as they are (engine/entry_store.h).
#ifndef BRINDEL_ENGINE_ENTRY_BLOCKS_H
#define BRINDEL_ENGINE_ENTRY_BLOCKS_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

#include "engine/engine.h"
#include "engine/name_chunks.h"

// Entries found by a scan lie in blocks of memory mapped for them (their
// names in the thread's name chunks, engine/name_chunks.h): a block is given
// back whole with the list, its pages past the last entry as soon as the
// list takes it.
class entry_block {
public:
    explicit entry_block(size_t capacity)
    {
        size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        bytes_ = (capacity * sizeof(list_entry) + page - 1) / page * page;
        void *p = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        data_ = static_cast<list_entry *>(p);
        capacity_ = bytes_ / sizeof(list_entry);
    }
    ~entry_block() { release(); }
    entry_block(const entry_block &) = delete;
    entry_block &operator=(const entry_block &) = delete;

    size_t size() const { return size_; }
    bool full() const { return size_ == capacity_; }
    list_entry *data() { return data_; }
    // Bytes mapped for the block.
    size_t bytes() const { return data_ ? bytes_ : 0; }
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
        if (!data_)
            return;
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t used = (size_ * sizeof(list_entry) + page - 1) / page * page;
        if (used == 0) {
            release();
            return;
        }
        if (used < bytes_) {
            munmap(reinterpret_cast<char *>(data_) + used, bytes_ - used);
            bytes_ = used;
            capacity_ = used / sizeof(list_entry);
        }
    }
    // Gives the memory back; the block is empty from then on.
    void release()
    {
        if (!data_)
            return;
        cut(0);
        munmap(data_, bytes_);
        data_ = nullptr;
        capacity_ = 0;
    }

private:
    list_entry *data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    size_t bytes_ = 0;
};

// The blocks of one thread, and the chunks of the names of their entries;
// only that thread adds to them while the scan runs.
struct block_store {
    std::vector<std::unique_ptr<entry_block>> blocks;
    name_chunks names;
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
