// Where the entries of a scan lie, directory pair by directory pair. The
// display order by name is the order of a walk down the compared tree in
// which each directory's own entries and its subdirectories (their names
// taken with a "/" after them) come in byte order: so the list can be put
// in order by sorting each directory's few entries on their own, in place,
// and then laying out the pieces, without moving an entry from one
// directory to another.
#ifndef BRINDEL_ENGINE_SCAN_LAYOUT_H
#define BRINDEL_ENGINE_SCAN_LAYOUT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/store/entry.h"
#include "engine/store/entry_store.h"

struct pending_table;

// The entries one compared pair added to the list, in the order they came.
struct part_record {
    int32_t level;
    int32_t index;  // in that level of the pending table
    size_t count;
};

// The parts a scan added, in order. Memory that runs out for the log only
// leaves the scan without a layout.
struct part_log {
    std::vector<part_record> parts;
    bool whole = true;

    void note(int level, int index, size_t count) noexcept
    {
        if (!whole || count == 0)
            return;
        try {
            parts.push_back(part_record{level, index, count});
        } catch (...) {
            whole = false;
        }
    }
    void clear()
    {
        parts.clear();
        whole = true;
    }
};

struct scan_layout {
    // Entries lying together in memory.
    struct chunk {
        list_entry *first;
        size_t count;
    };
    // One compared pair, in the order of the pending table (a parent before
    // its children).
    struct dir {
        int32_t parent;        // -1: the top pair
        uint32_t name_at;      // where its entries' last path component begins
        std::string name;      // its own last component ("" for the top pair)
        uint32_t first_chunk;  // its entries: chunks [first_chunk, end_chunk)
        uint32_t end_chunk;
    };
    std::vector<dir> dirs;
    std::vector<chunk> chunks;
};

// Gives the store the layout of the scan that filled it, its entries having
// been appended in the order of `log`, the pairs of the log being those of
// `pending` (engine/compare/pending.h); none when the log does not account
// for every entry.
void attach_layout(entry_store &store, const pending_table &pending, const part_log &log);

// Puts a store that has a layout in display order on up to `threads`
// threads, moving entries only within their directory. False, with the
// store as it was, when it has no layout or one directory holds so large a
// part of the list that the sort of the whole list would be faster.
bool sort_by_layout(entry_store &entries, bool by_code, int threads);

#endif
