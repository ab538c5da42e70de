// The entries of a list, in their order: runs of entries lying together in
// blocks of mapped memory, indexed like one array. The blocks a scan fills
// become the list's as they are, so no entry is moved (or its memory
// touched) to make the list, and no second copy of a large report ever
// exists. What only the engine does with a store (hand it the blocks and
// names a scan filled, keep the scan's layout, lay the entries out anew) is
// in engine/store/store_access.h.
#ifndef BRINDEL_ENGINE_ENTRY_STORE_H
#define BRINDEL_ENGINE_ENTRY_STORE_H

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "engine/store/entry.h"

class entry_block;
class name_chunk;
struct scan_layout;

class entry_store {
public:
    entry_store();
    ~entry_store();
    entry_store(entry_store &&other) noexcept;
    entry_store &operator=(entry_store &&other) noexcept;
    entry_store(const entry_store &) = delete;
    entry_store &operator=(const entry_store &) = delete;
    // Replaces the entries with copies of `entries`.
    entry_store &operator=(std::initializer_list<list_entry> entries);

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    list_entry &operator[](size_t i) { return *slot(i); }
    const list_entry &operator[](size_t i) const { return *slot(i); }
    list_entry &back() { return *slot(size_ - 1); }

    // Adds an entry at the end (std::bad_alloc when there is no memory;
    // the store is then as before).
    void push_back(list_entry &&e);
    void push_back(const list_entry &e) { push_back(list_entry(e)); }
    // Ends the list at n entries, adding empty ones or dropping the last.
    void resize(size_t n);
    // Destroys every entry and gives all memory back.
    void clear();

    // Calls f(first, count) for each run of entries lying together, in
    // order.
    template <class F>
    void for_each_run(F f) const
    {
        for (size_t k = 0; k < runs_.size(); ++k) {
            const size_t end = k + 1 < runs_.size() ? runs_[k + 1].start : size_;
            f(runs_[k].data, end - runs_[k].start);
        }
    }

    // Bytes of mapped memory the entries take, their names in chunks
    // included; name_bytes(): of those chunks alone.
    size_t mapped_bytes() const;
    size_t name_bytes() const;

    template <class Store, class Entry>
    class basic_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = list_entry;
        using difference_type = std::ptrdiff_t;
        using pointer = Entry *;
        using reference = Entry &;

        basic_iterator(Store *s, size_t i) : s_(s), i_(i) {}
        reference operator*() const { return (*s_)[i_]; }
        pointer operator->() const { return &(*s_)[i_]; }
        reference operator[](difference_type n) const { return (*s_)[i_ + n]; }
        basic_iterator &operator++() { ++i_; return *this; }
        basic_iterator operator++(int) { basic_iterator t = *this; ++i_; return t; }
        basic_iterator &operator--() { --i_; return *this; }
        basic_iterator operator--(int) { basic_iterator t = *this; --i_; return t; }
        basic_iterator &operator+=(difference_type n) { i_ += n; return *this; }
        basic_iterator &operator-=(difference_type n) { i_ -= n; return *this; }
        basic_iterator operator+(difference_type n) const { return basic_iterator(s_, i_ + n); }
        basic_iterator operator-(difference_type n) const { return basic_iterator(s_, i_ - n); }
        difference_type operator-(const basic_iterator &o) const
        {
            return static_cast<difference_type>(i_) - static_cast<difference_type>(o.i_);
        }
        bool operator==(const basic_iterator &o) const { return i_ == o.i_; }
        bool operator!=(const basic_iterator &o) const { return i_ != o.i_; }
        bool operator<(const basic_iterator &o) const { return i_ < o.i_; }
        bool operator>(const basic_iterator &o) const { return i_ > o.i_; }
        bool operator<=(const basic_iterator &o) const { return i_ <= o.i_; }
        bool operator>=(const basic_iterator &o) const { return i_ >= o.i_; }

    private:
        Store *s_;
        size_t i_;
    };
    using iterator = basic_iterator<entry_store, list_entry>;
    using const_iterator = basic_iterator<const entry_store, const list_entry>;
    iterator begin() { return iterator(this, 0); }
    iterator end() { return iterator(this, size_); }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size_); }

private:
    friend struct store_access;

    // Entries [start, start + length) of the list lie from `data` on; the
    // length of a run is where the next one starts.
    struct run {
        list_entry *data;
        size_t start;
    };
    // One in this many positions has the run that holds it noted.
    static constexpr unsigned INDEX_SHIFT = 6;

    // i must be below size().
    list_entry *slot(size_t i) const
    {
        assert(i < size_);
        size_t k = run_at_[i >> INDEX_SHIFT];
        while (k + 1 < runs_.size() && runs_[k + 1].start <= i)
            ++k;
        return runs_[k].data + (i - runs_[k].start);
    }

    // The chunks before the blocks: the entries go first.
    std::vector<std::unique_ptr<name_chunk>> names_;  // names that lie there are the entries'
    std::vector<std::unique_ptr<entry_block>> blocks_;
    std::vector<run> runs_;
    std::vector<uint32_t> run_at_;  // run_at_[k]: the run holding position k << INDEX_SHIFT
    size_t size_ = 0;
    std::unique_ptr<scan_layout> layout_;
};

#endif
