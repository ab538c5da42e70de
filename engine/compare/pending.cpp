// The pending table kept with a list, and emptying the list.
#include "engine/compare/pending.h"

#include "engine/engine.h"

void pending_table_free::operator()(pending_table *table) const noexcept
{
    delete table;
}

const pending_table *pending_of(const entry_list &list)
{
    return list.pending.get();
}

pending_table &prepare_pending(entry_list &list)
{
    if (!list.pending)
        list.pending.reset(new pending_table);
    std::vector<std::vector<pending_dir>> &levels = list.pending->levels;
    if (levels.size() < static_cast<size_t>(PENDING_LEVELS))
        levels.resize(PENDING_LEVELS);
    if (levels[0].empty())
        levels[0].push_back(pending_dir{std::string(), 0, 0, 0, 0, -1});
    return *list.pending;
}

void clear_entries(entry_list &list)
{
    list.top_index = 0;
    list.cursor_index = 0;
    // The memory of a large report is given back, not only the elements
    // destroyed.
    list.entries.clear();
    list.pending.reset();
}
