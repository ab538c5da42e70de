// The directory browser's side of the engine: listing the subdirectories of
// one directory, and the paths of moving through the tree.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "engine/subdirs.h"

dir_handle open_browsed_dir(const std::string &dir, int &error)
{
    error = 0;
    if (!path_fits(dir)) {
        error = ENAMETOOLONG;
        return dir_handle();
    }
    // A path that fits is opened in one call, as the browser shows it.
    dir_handle handle = open_dir_stream(dir);
    if (!handle)
        error = errno;
    return handle;
}

int fill_subdir_list(entry_list &list, DIR *dir, int &read_error)
{
    clear_entries(list);
    read_error = 0;
    const int fd = dirfd(dir);
    for (;;) {
        // readdir tells the end of the directory from a failed read only
        // through errno.
        errno = 0;
        const struct dirent *de = readdir(dir);
        if (!de) {
            read_error = errno;
            break;
        }
        const char *name = de->d_name;
        if (strcmp(name, ".") == 0)
            continue;
        // Looked up relative to the open directory, links followed: a
        // name whose status cannot be taken (a broken link) is left out.
        struct stat st;
        if (fstatat(fd, name, &st, 0) != 0 || !S_ISDIR(st.st_mode))
            continue;
        list_entry e{};
        e.name = name;
        e.src_stat = status_of(st);
        e.diff_code = DIFF_NONE;
        list.entries.push_back(std::move(e));
    }
    sort_entries(list.entries, false);
    return entry_count(list);
}

std::string working_directory()
{
    char *cwd = getcwd(nullptr, 0);  // no fixed capacity: any length the system returns
    std::string dir = cwd ? cwd : "";
    free(cwd);
    return dir;
}

std::string parent_path(const std::string &dir)
{
    // The first character is never looked at: a "/" there is the root and
    // stays, anything else goes with the rest.
    size_t slash = dir.size() >= 2 ? dir.rfind('/') : std::string::npos;
    if (slash == std::string::npos || slash == 0)
        return "/";
    return dir.substr(0, slash);
}

std::string child_path(const std::string &dir, const std::string &name)
{
    if (dir == "/")
        return "/" + name;
    return join_path(dir, name);
}
