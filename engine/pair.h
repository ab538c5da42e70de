// Comparing one pair of directories: the part of the scan that both the
// one-thread driver (engine/scan.cpp) and the worker threads
// (engine/parallel.cpp) run. What a pair finds goes to a sink, so that each
// driver keeps it its own way.
#ifndef BRINDEL_ENGINE_PAIR_H
#define BRINDEL_ENGINE_PAIR_H

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "engine/engine.h"
#include "engine/open_dir.h"
#include "engine/owners.h"

// A failed status call that says the item is not there: no such name, a
// component that is not a directory, or a loop of symbolic links (a link
// that leads nowhere). Every other failure means it could not be examined.
inline bool means_absent(int err)
{
    return err == ENOENT || err == ENOTDIR || err == ELOOP;
}

inline bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Path of a Src directory of the scan, from its path relative to Src.
std::string src_dir_path(const scan_options &opt, int level, const std::string &rel);

// Counts one more item that could not be compared, keeping the first.
void note_not_compared(int &count, std::string &first, std::string rel);

// What one Src item is against its Dst counterpart.
enum item_kind {
    ITEM_SKIPPED,     // no difference, or nothing the report shows
    ITEM_DIFFERENT,   // an entry with the code
    ITEM_COMMON_DIR   // a directory on both sides: its pair is compared next
};

struct item_class {
    item_kind kind;
    diff_code code;  // ITEM_DIFFERENT only
};

// Classifies a Src item by its status `s` against the status `d` of its
// Dst counterpart, or against nothing when `d` is null (absent).
item_class classify_item(const struct stat &s, const struct stat *d);

// Device and inode of the Src sides of a pair and its ancestors: a common
// subdirectory that is one of them is a symbolic-link loop.
struct ancestry {
    struct id {
        uint64_t dev, ino;
    };
    id ids[PENDING_LEVELS];
    int count = 0;

    void add(uint64_t dev, uint64_t ino)
    {
        if (count < PENDING_LEVELS)
            ids[count++] = id{dev, ino};
    }
    bool holds(const struct stat &st) const
    {
        for (int i = 0; i < count; ++i)
            if (ids[i].dev == static_cast<uint64_t>(st.st_dev) &&
                ids[i].ino == static_cast<uint64_t>(st.st_ino))
                return true;
        return false;
    }
};

enum pair_outcome {
    PAIR_READ,        // read to its end
    PAIR_NOT_OPENED,  // the Src directory could not be opened
    PAIR_NOT_READ,    // reading the Src directory failed part of the way
    PAIR_ONE_DIR      // the top pair: Src and Dst are the same directory
};

// What the state of the Dst directory of a pair makes of its items.
enum dst_side {
    DST_OPEN,        // each name is looked up in it
    DST_ABSENT,      // it does not exist: every item is absent
    DST_UNREADABLE   // it cannot be searched: no item can be compared
};

inline bool is_dot_or_dotdot(const char *name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Compares the pair `rel` at `level` and hands what it finds to the sink:
//   sink.entry(e)                        an entry
//   sink.opened(src_dir)                 the Src directory is open
//   sink.open_failed(src_dir)            ... could not be opened
//   sink.too_deep(src_dir)               a common subdirectory is too deep, once
//   sink.not_compared(rel)               an item that could not be compared
//   sink.top_identity(dev, ino)          the top Src directory (level 0 only)
//   sink.subdir(rel, dev, ino)           a common subdirectory to compare next
// `anc` holds the pair and its ancestors; at level 0 the top is added here.
template <class Sink>
pair_outcome compare_pair(const scan_options &opt, const std::string &rel, int level,
                          ancestry &anc, Sink &sink)
{
    const std::string src_path = src_dir_path(opt, level, rel);
    auto item_rel = [&](const char *name) {
        return level == 0 ? std::string(name) : join_path(rel, name);
    };

    dir_handle dir = open_dir_stream(src_path);
    if (!dir) {
        sink.open_failed(src_path);
        sink.not_compared(level == 0 ? std::string(".") : rel);
        return PAIR_NOT_OPENED;
    }
    int src_fd = dirfd(dir.get());

    // Dst is never listed: each Src name is looked up relative to this
    // handle. Only a Dst directory that is not there makes its items absent;
    // one that is there but cannot be searched leaves them uncompared.
    const std::string dst_path = level == 0 ? opt.dst_dir : join_path(opt.dst_dir, rel);
    fd_owner dst_fd(open_dir(dst_path, O_PATH));
    dst_side dst = dst_fd ? DST_OPEN : means_absent(errno) ? DST_ABSENT : DST_UNREADABLE;

    if (level == 0) {
        struct stat top;
        if (fstat(src_fd, &top) == 0) {
            sink.top_identity(static_cast<uint64_t>(top.st_dev), static_cast<uint64_t>(top.st_ino));
            anc.add(static_cast<uint64_t>(top.st_dev), static_cast<uint64_t>(top.st_ino));
            // One directory on both sides cannot hold a difference.
            struct stat dtop;
            if (dst == DST_OPEN && fstat(dst_fd.get(), &dtop) == 0 && same_file(top, dtop))
                return PAIR_ONE_DIR;
        }
    }
    sink.opened(src_path);

    bool too_deep_noted = false;
    for (;;) {
        errno = 0;
        const struct dirent *de = readdir(dir.get());
        if (!de) {
            if (errno == 0)
                break;
            sink.not_compared(level == 0 ? std::string(".") : rel);
            return PAIR_NOT_READ;
        }
        const char *name = de->d_name;
        if (name[0] == '.' && (!opt.include_hidden || is_dot_or_dotdot(name)))
            continue;

        struct stat s;
        if (fstatat(src_fd, name, &s, 0) != 0) {
            // A dangling link, or a name removed since it was read, is
            // simply not there.
            if (!means_absent(errno))
                sink.not_compared(item_rel(name));
            continue;
        }
        struct stat d;
        bool present = false;
        if (dst == DST_OPEN) {
            if (fstatat(dst_fd.get(), name, &d, 0) == 0) {
                present = true;
            } else if (!means_absent(errno)) {
                sink.not_compared(item_rel(name));
                continue;
            }
        } else if (dst == DST_UNREADABLE) {
            sink.not_compared(item_rel(name));
            continue;
        }

        item_class c = classify_item(s, present ? &d : nullptr);
        if (c.kind == ITEM_SKIPPED)
            continue;
        if (c.kind == ITEM_COMMON_DIR) {
            if (level >= MAX_QUEUED_LEVEL) {
                // The depth limit stops the descent only: the other items of
                // this directory are still compared.
                if (!too_deep_noted)
                    sink.too_deep(src_path);
                too_deep_noted = true;
                continue;
            }
            if (anc.holds(s))
                continue;  // a link back to this pair or one above it
            if (same_file(s, d))
                continue;  // one directory on both sides
            sink.subdir(item_rel(name), static_cast<uint64_t>(s.st_dev),
                        static_cast<uint64_t>(s.st_ino));
            continue;
        }

        list_entry e{};
        e.name = item_rel(name);
        e.src_stat = status_of(s);
        if (c.code >= DIFF_OLDER_IN_DST && c.code <= DIFF_LARGER_IN_DST)
            e.dst_stat = status_of(d);
        e.diff_code = c.code;
        sink.entry(std::move(e));
    }
    return PAIR_READ;
}

#endif
