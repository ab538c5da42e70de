// Where a scan writes the names of the entries it finds: chunks of mapped
// memory holding one path after the other, each ended by a null byte. A
// name on the heap costs its allocator's header and rounding (some 16
// bytes a name, a sixth of an 85-byte path) and a call into the allocator
// that every thread of the scan shares; a chunk costs neither. The chunks
// become the list's with the entries (engine/store/entry_store.h), whose names
// lie in them.
#ifndef BRINDEL_ENGINE_NAME_CHUNKS_H
#define BRINDEL_ENGINE_NAME_CHUNKS_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/mapped_pages.h"
#include "engine/store/entry.h"

class name_chunk {
public:
    // Maps at least `bytes` bytes; std::bad_alloc when it cannot.
    explicit name_chunk(size_t bytes) : pages_(bytes) {}

    size_t room() const { return pages_.bytes() - used_; }
    // Bytes mapped for the chunk.
    size_t bytes() const { return pages_.bytes(); }
    // Whether `p` lies in the chunk.
    bool holds(const char *p) const { return p >= pages_.data() && p < pages_.data() + pages_.bytes(); }
    // Takes the next `n` bytes; room() must be at least n.
    char *take(size_t n)
    {
        char *p = pages_.data() + used_;
        used_ += n;
        return p;
    }
    // Gives back the whole pages past the last name (a page stays).
    void trim() { pages_.keep(used_ == 0 ? 1 : used_); }

private:
    mapped_pages pages_;
    size_t used_ = 0;
};

using name_chunk_list = std::vector<std::unique_ptr<name_chunk>>;

// The names one thread of a scan writes; only that thread adds to them.
class name_chunks {
public:
    // The path of `name` in the pair `rel` at `level` (the bare name in the
    // top pair, "rel/name" below it), written into the chunks. Throws
    // std::bad_alloc when no chunk can be had.
    entry_name put(int level, const std::string &rel, const char *name);

    // Hands the chunks to the end of `to` (nothing is allocated when `to`
    // is empty; std::bad_alloc before anything moves otherwise).
    void hand_to(name_chunk_list &to);
    // Gives the chunks back; names in them must be gone by then.
    void clear()
    {
        chunks_.clear();
        mapped_ = 0;
    }
    // Gives back chunk k (of chunks()) where keep(k) is false.
    template <class Keep>
    void keep_only(Keep keep)
    {
        size_t to = 0;
        for (size_t k = 0; k < chunks_.size(); ++k) {
            if (keep(k))
                chunks_[to++] = std::move(chunks_[k]);
            else
                mapped_ -= chunks_[k]->bytes();
        }
        chunks_.resize(to);
    }
    const name_chunk_list &chunks() const { return chunks_; }

private:
    name_chunk_list chunks_;
    size_t mapped_ = 0;
};

#endif
