// Writing the names a scan finds into its chunks, and handing the chunks on.
#include "engine/store/name_chunks.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// The largest chunk: the names of about ten thousand entries.
const size_t CHUNK_BYTES = size_t(1) << 20;

}  // namespace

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
        const size_t bytes = std::max(std::min(CHUNK_BYTES, std::max(mapped_, mapped_pages::page_size())), size + 1);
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
        to.reserve(to.size() + chunks_.size());
        for (std::unique_ptr<name_chunk> &c : chunks_)
            to.push_back(std::move(c));
    }
    chunks_.clear();
    mapped_ = 0;
}
