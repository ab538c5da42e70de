// The entry and its name: the difference codes' names, an item's status as
// the lists keep it, and the names' own bytes.
#include "engine/store/entry.h"

#include <sys/stat.h>

#include <cstring>
#include <ostream>

const char *const diff_names[DIFF_CODE_COUNT] = {
    " ",
    "File Not In Dst",
    "Older In Dst",
    "Newer In Dst",
    "Smaller In Dst",
    "Larger In Dst",
    "Dir Not In Dst",
};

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
    path += '/';
    path += name;
    return path;
}

void entry_name::assign(const char *p, size_t size)
{
    // The new bytes first: `p` may lie in this name, and a name that cannot
    // get memory stays as it was.
    char *own = new char[size + 1];
    std::memcpy(own, p, size);
    own[size] = '\0';
    release();
    data_ = own;
    bits_ = size | OWNED;
}

std::string operator+(const std::string &a, const entry_name &b)
{
    std::string s;
    s.reserve(a.size() + b.size());
    s += a;
    s.append(b.data(), b.size());
    return s;
}

std::string operator+(const char *a, const entry_name &b)
{
    return std::string(a) + b;
}

std::string operator+(const entry_name &a, const std::string &b)
{
    std::string s = a.str();
    s += b;
    return s;
}

std::string operator+(const entry_name &a, const char *b)
{
    std::string s = a.str();
    s += b;
    return s;
}

std::string &operator+=(std::string &a, const entry_name &b)
{
    return a.append(b.data(), b.size());
}

std::ostream &operator<<(std::ostream &out, const entry_name &n)
{
    return out.write(n.data(), static_cast<std::streamsize>(n.size()));
}
