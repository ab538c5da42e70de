#include <algorithm>
#include <cstring>
#include <sys/stat.h>

#include "engine/engine.h"

namespace {

// The sort key of an entry is its difference code (when sorting by code),
// then a type digit (0 for a directory in Src, 1 for anything else), then
// its name compared as unsigned bytes, as strcmp does. Names are unique
// within a list, so the order is total and any correct sort gives the same
// result. Each key is built once and carries the name's bytes directly, so
// that comparing does not have to reach into the entries.
struct sort_key {
    uint32_t group;  // code * 2 + type digit; just the type digit by name
    uint32_t index;  // position of the entry before the sort
    const char *name;
    size_t length;
};

bool key_less(const sort_key &a, const sort_key &b)
{
    if (a.group != b.group)
        return a.group < b.group;
    int c = memcmp(a.name, b.name, a.length < b.length ? a.length : b.length);
    if (c != 0)
        return c < 0;
    return a.length < b.length;
}

}  // namespace

void sort_entries(std::vector<list_entry> &entries, bool by_code)
{
    size_t count = entries.size();
    if (count < 2)
        return;

    std::vector<sort_key> keys(count);
    for (size_t i = 0; i < count; ++i) {
        const list_entry &e = entries[i];
        uint32_t type_digit = S_ISDIR(e.src_stat.mode) ? 0 : 1;
        uint32_t code = by_code ? static_cast<uint32_t>(e.diff_code) : 0;
        keys[i] = sort_key{code * 2 + type_digit, static_cast<uint32_t>(i), e.name.data(), e.name.size()};
    }
    std::sort(keys.begin(), keys.end(), key_less);

    // Put the entries into key order in place, one cycle of the permutation
    // at a time: position i receives the entry that was at keys[i].index.
    std::vector<bool> placed(count, false);
    for (size_t i = 0; i < count; ++i) {
        if (placed[i] || keys[i].index == i)
            continue;
        list_entry held = std::move(entries[i]);
        size_t to = i;
        for (;;) {
            placed[to] = true;
            size_t from = keys[to].index;
            if (from == i) {
                entries[to] = std::move(held);
                break;
            }
            entries[to] = std::move(entries[from]);
            to = from;
        }
    }
}
