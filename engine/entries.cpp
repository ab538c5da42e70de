#include "engine/engine.h"

const char *const diff_names[DIFF_CODE_COUNT] = {
    " ",
    "File Not In Dst",
    "Older In Dst",
    "Newer In Dst",
    "Smaller In Dst",
    "Larger In Dst",
    "Dir Not In Dst",
};

void clear_entries(entry_list &list)
{
    list.top_index = 0;
    list.cursor_index = 0;
    // Swap with empty containers so that the memory of a large report is
    // given back, not only the elements destroyed.
    std::vector<list_entry>().swap(list.entries);
    std::vector<std::vector<pending_dir>>().swap(list.pending_dirs);
}
