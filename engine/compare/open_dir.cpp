// Opening directories by path, piece by piece past PATH_MAX.
#include "engine/compare/open_dir.h"

#include <fcntl.h>

#include <climits>

bool path_fits(const std::string &path)
{
    // PATH_MAX counts the terminating null byte.
    return path.size() < static_cast<size_t>(PATH_MAX);
}

int open_dir(const std::string &path, int flags)
{
    if (path_fits(path))
        return open(path.c_str(), flags | O_DIRECTORY | O_CLOEXEC);
    fd_owner dir;
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.size();
        if (end - start >= static_cast<size_t>(PATH_MAX)) {
            // The search starts at the last index that still leaves room for the null byte: with
            // PATH_MAX 4096 and start 0, a slash at 4095 gives a piece of 4095 bytes.
            end = path.rfind('/', start + PATH_MAX - 1);
            if (end == std::string::npos || end <= start)
                end = start + 1;  // a lone leading "/" (a longer component cannot open anyway)
        }
        bool last = end >= path.size();
        std::string piece = path.substr(start, end - start);
        // Directories on the way are opened with O_PATH, which needs no read permission on them;
        // the caller's flags apply to the last piece only.
        int fd = openat(dir ? dir.get() : AT_FDCWD, piece.c_str(),
                        (last ? flags : O_PATH) | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return -1;
        dir.reset(fd);
        start = end;
        // A piece that began with "/" would make openat ignore the directory opened before it.
        while (start < path.size() && path[start] == '/')
            ++start;
    }
    return dir.release();
}

dir_handle open_dir_stream(const std::string &path)
{
    fd_owner fd(open_dir(path, O_RDONLY));
    if (!fd)
        return dir_handle();
    dir_handle dir(fdopendir(fd.get()));
    // A successful fdopendir takes over the descriptor; after a failure fd still owns and closes
    // it.
    if (dir)
        fd.release();
    return dir;
}
