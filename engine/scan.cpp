#include <dirent.h>
#include <fcntl.h>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/engine.h"

namespace {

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

bool is_dot_or_dotdot(const char *name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Difference code of a Src item against a Dst regular file: whole-second
// modification times first, then sizes; 0 when both are equal.
int compare_with_file(const struct stat &s, const struct stat &d)
{
    int64_t s_time = static_cast<int64_t>(s.st_mtime);
    int64_t d_time = static_cast<int64_t>(d.st_mtime);
    if (s_time != d_time)
        return s_time > d_time ? DIFF_OLDER_IN_DST : DIFF_NEWER_IN_DST;
    int64_t s_size = static_cast<int64_t>(s.st_size);
    int64_t d_size = static_cast<int64_t>(d.st_size);
    if (s_size == d_size)
        return DIFF_NONE;
    return d_size < s_size ? DIFF_SMALLER_IN_DST : DIFF_LARGER_IN_DST;
}

// True when the Src directory (dev, ino) is the pair at (level, index) or
// one of its ancestors: descending into it would compare the same tree
// again and again through a symbolic link.
bool is_ancestor(const entry_list &list, int level, int index, const struct stat &st)
{
    while (level >= 0 && index >= 0) {
        const pending_dir &p = list.pending_dirs[level][index];
        if (p.dev == static_cast<uint64_t>(st.st_dev) && p.ino == static_cast<uint64_t>(st.st_ino))
            return true;
        index = p.parent;
        --level;
    }
    return false;
}

// Opens a directory by path, also when the path is longer than the system
// accepts in one call: the path is then opened piece by piece, each piece
// relative to the directory opened before it.
int open_dir(const std::string &path, int flags)
{
    if (path.size() < static_cast<size_t>(PATH_MAX))
        return open(path.c_str(), flags | O_DIRECTORY | O_CLOEXEC);
    int dir_fd = AT_FDCWD;
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.size();
        if (end - start >= static_cast<size_t>(PATH_MAX)) {
            end = path.rfind('/', start + PATH_MAX - 1);
            if (end == std::string::npos || end <= start)
                end = start + 1;  // a lone leading "/" (a longer component cannot open anyway)
        }
        bool last = end >= path.size();
        std::string piece = path.substr(start, end - start);
        int fd = openat(dir_fd, piece.c_str(), (last ? flags : O_PATH) | O_DIRECTORY | O_CLOEXEC);
        if (dir_fd != AT_FDCWD)
            close(dir_fd);
        if (fd < 0)
            return -1;
        dir_fd = fd;
        start = end;
        while (start < path.size() && path[start] == '/')
            ++start;
    }
    return dir_fd;
}

std::string join(const std::string &dir, const std::string &name)
{
    std::string path;
    path.reserve(dir.size() + 1 + name.size());
    path += dir;
    path += '/';
    path += name;
    return path;
}

}  // namespace

int scan_pair(entry_list &list, const scan_options &opt, int level, int index,
              const scan_reporter &rep)
{
    const std::string rel = list.pending_dirs[level][index].path;
    const std::string src_path = level == 0 ? opt.src_dir : join(opt.src_dir, rel);
    const std::string dst_path = level == 0 ? opt.dst_dir : join(opt.dst_dir, rel);

    int src_fd = open_dir(src_path, O_RDONLY);
    DIR *dir = src_fd >= 0 ? fdopendir(src_fd) : nullptr;
    if (!dir) {
        if (src_fd >= 0)
            close(src_fd);
        rep.notice(rep.ctx, SCAN_OPENDIR_FAILED, src_path);
        return 0;
    }
    rep.notice(rep.ctx, SCAN_CHECKING, src_path);

    // Dst is never listed: each Src name is looked up relative to this
    // handle. A Dst directory that cannot be reached makes every item absent,
    // as a lookup of each path would.
    int dst_fd = open_dir(dst_path, O_PATH);
    bool max_levels_shown = false;

    while (const struct dirent *de = readdir(dir)) {
        const char *name = de->d_name;
        if (name[0] == '.' && (!opt.include_hidden || is_dot_or_dotdot(name)))
            continue;

        struct stat s;
        if (fstatat(src_fd, name, &s, 0) != 0)
            continue;  // includes a dangling link in Src
        struct stat d;
        bool present = dst_fd >= 0 && fstatat(dst_fd, name, &d, 0) == 0;

        int code;
        if (!present) {
            if (S_ISREG(s.st_mode))
                code = DIFF_FILE_NOT_IN_DST;
            else if (S_ISDIR(s.st_mode))
                code = DIFF_DIR_NOT_IN_DST;
            else
                continue;  // devices, pipes, sockets
        } else if (S_ISREG(d.st_mode)) {
            code = compare_with_file(s, d);
            if (code == DIFF_NONE)
                continue;
        } else if (S_ISDIR(d.st_mode)) {
            if (!S_ISDIR(s.st_mode))
                continue;
            if (level >= MAX_QUEUED_LEVEL) {
                // The depth limit stops the descent only: the other items of
                // this directory are still compared.
                if (!max_levels_shown)
                    rep.notice(rep.ctx, SCAN_MAX_LEVELS, src_path);
                max_levels_shown = true;
                continue;
            }
            if (is_ancestor(list, level, index, s))
                continue;
            pending_dir p;
            p.path = level == 0 ? std::string(name) : join(rel, name);
            p.dev = static_cast<uint64_t>(s.st_dev);
            p.ino = static_cast<uint64_t>(s.st_ino);
            p.parent = index;
            list.pending_dirs[level + 1].push_back(std::move(p));
            continue;
        } else {
            continue;
        }

        list_entry e{};
        e.name = level == 0 ? std::string(name) : join(rel, name);
        e.src_stat = status_of(s);
        if (code >= DIFF_OLDER_IN_DST && code <= DIFF_LARGER_IN_DST)
            e.dst_stat = status_of(d);
        e.diff_code = code;
        list.entries.push_back(std::move(e));
    }

    if (dst_fd >= 0)
        close(dst_fd);
    closedir(dir);
    return 1;
}

int scan_tree(entry_list &list, const scan_options &opt, const scan_reporter &rep)
{
    list.pending_dirs.clear();
    list.pending_dirs.resize(PENDING_LEVELS);

    pending_dir top;
    top.dev = 0;
    top.ino = 0;
    top.parent = -1;
    int top_fd = open_dir(opt.src_dir, O_PATH);
    struct stat st;
    if (top_fd >= 0 && fstat(top_fd, &st) == 0) {
        top.dev = static_cast<uint64_t>(st.st_dev);
        top.ino = static_cast<uint64_t>(st.st_ino);
    }
    if (top_fd >= 0)
        close(top_fd);
    list.pending_dirs[0].push_back(top);

    scan_pair(list, opt, 0, 0, rep);
    if (opt.subdirs) {
        for (int level = 1; level < PENDING_LEVELS; ++level) {
            if (list.pending_dirs[level].empty())
                break;
            for (size_t j = 0; j < list.pending_dirs[level].size(); ++j)
                scan_pair(list, opt, level, static_cast<int>(j), rep);
        }
    }
    // Give back what the growth of the list reserved beyond the report.
    list.entries.shrink_to_fit();
    return entry_count(list);
}
