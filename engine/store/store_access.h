// What only the engine does with an entry store: hand it the blocks and the
// name chunks a scan filled, keep the scan's layout with it, and lay its
// entries out in a new order. The views see none of it (engine/engine.h
// does not include this header).
#ifndef BRINDEL_ENGINE_STORE_ACCESS_H
#define BRINDEL_ENGINE_STORE_ACCESS_H

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "engine/store/entry.h"
#include "engine/store/entry_store.h"

class entry_block;
class name_chunks;
struct scan_layout;

struct store_access {
    // Makes store s own block b, whose entries are all in it by then (the
    // pages past the last are given back). Entries in it that are never
    // appended are destroyed with it.
    static void take_block(entry_store &s, std::unique_ptr<entry_block> b);
    // Appends the `count` entries that lie from `first` on in a block the
    // store owns. Throws std::bad_alloc before changing anything.
    static void append_run(entry_store &s, list_entry *first, size_t count);
    // Makes the store own the chunks of `names`, where names of its entries
    // lie: before any of those entries is appended. Throws std::bad_alloc
    // before changing anything.
    static void take_names(entry_store &s, name_chunks &names);

    // Where the entries of the scan that filled the list lie, directory by
    // directory (engine/store/scan_layout.h): set at the end of a scan, kept
    // while the entries stay where they are, forgotten by anything that
    // adds, removes or moves entries. Null when there is none.
    static scan_layout *layout(const entry_store &s) { return s.layout_.get(); }
    static void set_layout(entry_store &s, std::unique_ptr<scan_layout> layout);
    static void forget_layout(entry_store &s);

    // Replaces the order of the entries: `runs` are (first, count) pieces of
    // the entries the store holds, each entry in exactly one of them.
    static void replace_runs(entry_store &s,
                             const std::vector<std::pair<list_entry *, size_t>> &runs);
};

#endif
