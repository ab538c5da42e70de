#include <algorithm>
#include <cstring>
#include <sys/stat.h>

#include "engine/engine.h"

namespace {

// The sort key of an entry is its difference code (when sorting by code),
// then a type digit (0 for a directory in Src, 1 for anything else), then
// its name compared as unsigned bytes. Names are unique within a list, so
// the key order is total and any correct sort gives the same order.
struct sort_key {
    uint32_t group;  // code * 2 + type digit; just the type digit by name
    uint32_t index;  // position of the entry before the sort
    const std::string *name;
};

bool key_less(const sort_key &a, const sort_key &b)
{
    if (a.group != b.group)
        return a.group < b.group;
    // std::string compares through char_traits<char>, which compares as
    // unsigned char, the same order as strcmp.
    return a.name->compare(*b.name) < 0;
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
        keys[i] = sort_key{code * 2 + type_digit, static_cast<uint32_t>(i), &e.name};
    }
    std::sort(keys.begin(), keys.end(), key_less);

    std::vector<list_entry> sorted;
    sorted.reserve(count);
    for (const sort_key &k : keys)
        sorted.push_back(std::move(entries[k.index]));
    entries.swap(sorted);
}
