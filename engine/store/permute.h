// Putting entries in a new order in place, one cycle of the permutation at
// a time.
#ifndef BRINDEL_ENGINE_PERMUTE_H
#define BRINDEL_ENGINE_PERMUTE_H

#include <cstddef>
#include <utility>
#include <vector>

#include "engine/store/entry.h"

// Puts the entries into key order in place, one cycle of the permutation at
// a time: position i receives the entry that was at index_of(i).
template <class Entries, class IndexOf>
inline void permute(Entries &entries, IndexOf index_of)
{
    size_t count = entries.size();
    std::vector<bool> placed(count, false);
    for (size_t i = 0; i < count; ++i) {
        if (placed[i] || index_of(i) == i)
            continue;
        list_entry held = std::move(entries[i]);
        size_t to = i;
        for (;;) {
            placed[to] = true;
            size_t from = index_of(to);
            if (from == i) {
                entries[to] = std::move(held);
                break;
            }
            entries[to] = std::move(entries[from]);
            to = from;
        }
    }
}

#endif
