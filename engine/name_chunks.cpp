/*
 * Packs names one after another, each with a closing NUL, into chunks of mapped memory. put()
 * writes to the last chunk and maps another when the name does not fit; hand_to() passes ownership
 * of the chunks on without moving their bytes, so names already placed keep their addresses.
 */
#include "engine/name_chunks.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

size_t page_size()
{
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

size_t whole_pages(size_t bytes)
{
    const size_t page = page_size();
    return (bytes + page - 1) / page * page;
}

// The largest chunk: the names of about ten thousand entries.
const size_t CHUNK_BYTES = size_t(1) << 20;

}  // namespace

// At least one byte is asked for, since mmap refuses a length of zero.
name_chunk::name_chunk(size_t bytes) : bytes_(whole_pages(std::max<size_t>(bytes, 1)))
{
    void *p = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    data_ = static_cast<char *>(p);
}

name_chunk::~name_chunk()
{
    munmap(data_, bytes_);
}

void name_chunk::trim()
{
    // One page stays even when nothing was taken, so the destructor still has a mapping to unmap.
    const size_t used = std::max(whole_pages(used_), page_size());
    if (used < bytes_) {
        munmap(data_ + used, bytes_ - used);
        bytes_ = used;
    }
}

entry_name name_chunks::put(int level, const std::string &rel, const char *name)
{
    const size_t name_size = std::strlen(name);
    const size_t prefix = level == 0 ? 0 : rel.size() + 1;
    const size_t size = prefix + name_size;
    if (chunks_.empty() || chunks_.back()->room() < size + 1) {
        // The chunks grow with the report, from a page on: a small report
        // takes little more than it needs.
        if (chunks_.size() == chunks_.capacity())
            chunks_.reserve(chunks_.size() * 2 + 4);
        // Each chunk matches the total mapped so far: with 4096-byte pages 4096, 4096, 8192,
        // 16384, up to CHUNK_BYTES; a longer name gets a chunk of its own size.
        const size_t bytes = std::max(std::min(CHUNK_BYTES, std::max(mapped_, page_size())), size + 1);
        chunks_.push_back(std::unique_ptr<name_chunk>(new name_chunk(bytes)));
        mapped_ += chunks_.back()->bytes();
    }
    char *p = chunks_.back()->take(size + 1);
    if (prefix > 0) {
        std::memcpy(p, rel.data(), rel.size());
        p[rel.size()] = '/';
    }
    std::memcpy(p + prefix, name, name_size);
    p[size] = '\0';
    return entry_name::lying_at(p, size);
}

void name_chunks::hand_to(name_chunk_list &to)
{
    if (chunks_.empty())
        return;
    chunks_.back()->trim();
    if (to.empty()) {
        to.swap(chunks_);
    } else {
        // Reserving first means a failed allocation throws while chunks_ still owns every chunk.
        to.reserve(to.size() + chunks_.size());
        for (std::unique_ptr<name_chunk> &c : chunks_)
            to.push_back(std::move(c));
    }
    chunks_.clear();
    mapped_ = 0;
}
