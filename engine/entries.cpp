/*
 * Small helpers for the entry lists: emptying a list, keeping the needed fields of a stat result,
 * and joining paths.
 */
#include "engine/engine.h"

#include <sys/stat.h>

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
    // The memory of a large report is given back, not only the elements
    // destroyed.
    list.entries.clear();
    // clear() would keep the capacity; swapping with an empty temporary frees it, and leaves no
    // level to index until some are added.
    std::vector<std::vector<pending_dir>>().swap(list.pending_dirs);
}

item_status status_of(const struct stat &st)
{
    item_status s;
    s.size = static_cast<int64_t>(st.st_size);
    s.mtime = static_cast<int64_t>(st.st_mtime);
    s.mode = static_cast<uint32_t>(st.st_mode);
    s.uid = static_cast<uint32_t>(st.st_uid);
    s.gid = static_cast<uint32_t>(st.st_gid);
    return s;
}

std::string join_path(const std::string &dir, const std::string &name)
{
    std::string path;
    path.reserve(dir.size() + 1 + name.size());
    path += dir;
    // The slash is added even after an empty dir, which gives "/name".
    path += '/';
    path += name;
    return path;
}
