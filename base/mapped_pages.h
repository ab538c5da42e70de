// Memory mapped for one of the engine's large arrays (the entries' blocks,
// the names' chunks): whole pages, mapped at once, given back in part past
// what is used, and whole when the owner goes.
#ifndef BRINDEL_BASE_MAPPED_PAGES_H
#define BRINDEL_BASE_MAPPED_PAGES_H

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstddef>
#include <new>

// Pages that munmap left mapped, in the whole process: it refuses a range
// that is not of whole pages (a fault of the caller, asserted), and one whose
// unmapping would cut a mapping in two past the number of mappings a process
// may have (ENOMEM). Those pages stay mapped and their owner keeps counting
// them; nothing else comes of it.
inline std::atomic<long> unmap_failures{0};

// Gives back the pages of [p, p + bytes); false, counted in unmap_failures,
// when the system keeps them.
inline bool unmap_pages(void *p, size_t bytes) noexcept
{
    if (munmap(p, bytes) == 0)
        return true;
    assert(errno != EINVAL);
    unmap_failures.fetch_add(1, std::memory_order_relaxed);
    return false;
}

class mapped_pages {
public:
    // The pages that hold `bytes` bytes (one at the least); std::bad_alloc
    // when they cannot be mapped.
    explicit mapped_pages(size_t bytes) : bytes_(whole_pages(bytes == 0 ? 1 : bytes))
    {
        void *p = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        data_ = static_cast<char *>(p);
    }
    ~mapped_pages() { release(); }
    mapped_pages(const mapped_pages &) = delete;
    mapped_pages &operator=(const mapped_pages &) = delete;

    char *data() const { return data_; }
    // Bytes mapped: 0 once given back.
    size_t bytes() const { return bytes_; }

    // Keeps the pages that hold the first `used` bytes and gives back the
    // rest: all of them when `used` is 0.
    void keep(size_t used)
    {
        const size_t kept = whole_pages(used);
        if (kept == 0) {
            release();
        } else if (kept < bytes_ && unmap_pages(data_ + kept, bytes_ - kept)) {
            bytes_ = kept;  // else the pages stay this owner's, given back with the rest
        }
    }
    // Gives every page back (those the system keeps are counted in
    // unmap_failures).
    void release()
    {
        if (data_)
            unmap_pages(data_, bytes_);
        data_ = nullptr;
        bytes_ = 0;
    }

    static size_t page_size() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }
    static size_t whole_pages(size_t bytes)
    {
        const size_t page = page_size();
        return (bytes + page - 1) / page * page;
    }

private:
    char *data_ = nullptr;
    size_t bytes_;
};

#endif
