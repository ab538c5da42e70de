// Comparing one pair of directories: the part of the scan that both the
// one-thread driver (engine/compare/scan.cpp) and the worker threads
// (engine/spread/worker_pool.cpp) run. What a pair finds goes to a sink, so
// that each driver keeps it its own way.
#ifndef BRINDEL_ENGINE_PAIR_H
#define BRINDEL_ENGINE_PAIR_H

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "base/owners.h"
#include "engine/compare/dir_names.h"
#include "engine/compare/open_dir.h"
#include "engine/compare/pending.h"
#include "engine/engine.h"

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

// Counts one more item that could not be compared, keeping the first, and
// adds it to `items` unless that is null (every item is kept only when the
// scan is asked to).
void note_not_compared(int &count, std::string &first, std::vector<not_compared_item> *items,
                       std::string rel, not_compared_reason why, int error);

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

// Path of an item relative to Src and Dst: the bare name in the top pair,
// "rel/name" below it.
inline std::string item_rel_path(int level, const std::string &rel, const char *name)
{
    return level == 0 ? std::string(name) : join_path(rel, name);
}

// The entry of a difference: Dst's status only for codes 2 to 5.
list_entry make_entry(entry_name name, const struct stat &s, const struct stat *d, diff_code code);

// Descriptors ran out (of the process or of the system): no sign that the
// directory cannot be read.
inline bool out_of_descriptors(int err)
{
    return err == EMFILE || err == ENFILE;
}

// Devices and inodes of both sides of a pair and its ancestors. A common
// subdirectory whose Src side is one of the Src sides and whose Dst side is
// one of the Dst sides repeats what is being compared: a loop of symbolic
// links on both sides. A link loop on one side only is compared (the other
// side is a real, different tree), bounded by the depth limit.
struct ancestry {
    struct id {
        uint64_t dev, ino;
        bool is(const struct stat &st) const
        {
            return dev == static_cast<uint64_t>(st.st_dev) &&
                   ino == static_cast<uint64_t>(st.st_ino);
        }
    };
    id src[PENDING_LEVELS];
    id dst[PENDING_LEVELS];
    int count = 0;

    void add(uint64_t dev, uint64_t ino, uint64_t dst_dev, uint64_t dst_ino)
    {
        if (count < PENDING_LEVELS) {
            src[count] = id{dev, ino};
            dst[count] = id{dst_dev, dst_ino};
            ++count;
        }
    }
    bool repeats(const struct stat &s, const struct stat &d) const
    {
        bool src_seen = false, dst_seen = false;
        for (int i = 0; i < count; ++i) {
            src_seen = src_seen || src[i].is(s);
            dst_seen = dst_seen || dst[i].is(d);
        }
        return src_seen && dst_seen;
    }
};

enum pair_outcome {
    PAIR_READ,            // read to its end
    PAIR_NOT_OPENED,      // the Src directory could not be opened
    PAIR_NOT_READ,        // reading the Src directory failed part of the way
    PAIR_ONE_DIR,         // the top pair: Src and Dst are the same directory
    PAIR_NO_DESCRIPTORS   // handed back untouched: no descriptor to open it with
};

// `opt` with dst_read decided for the scan of its trees: DST_READ_AUTO
// becomes DST_READ_FIRST where Src or Dst lies on a network or FUSE file
// system (engine/compare/fs_kind.h), DST_LOOKUP_ONLY elsewhere. The scan
// decides it once, before its first pair; a pair reads ahead only on
// DST_READ_FIRST.
scan_options with_dst_read_decided(const scan_options &opt);

// Reads the Dst directory of a pair (`dst`, its O_PATH descriptor) to its
// end through a descriptor of its own, the names discarded, so that the
// client of a network or FUSE file system holds them and their attributes
// when they are looked up. A failure is no matter: the lookups then go out
// and report as they would have.
void read_dst_ahead(int dst) noexcept;

// What the state of the Dst directory of a pair makes of its items.
enum dst_side {
    DST_OPEN,        // each name is looked up in it
    DST_ABSENT,      // it does not exist: every item is absent
    DST_UNREADABLE   // it cannot be searched: no item can be compared
};

// The two directories of a pair, opened for comparing: the Src directory
// for reading its names, the Dst directory (O_PATH) for looking them up.
struct pair_dirs {
    std::string src_path;
    fd_owner src;
    fd_owner dst;
    dst_side dst_state = DST_ABSENT;
    int dst_error = 0;  // DST_UNREADABLE: why it could not be opened
};

// What the sink of a pair is told (see compare_pair):
//   sink.entry(name, s, d, code)         a difference (d null: absent in Dst)
//   sink.opened(src_dir)                 the Src directory is open
//   sink.open_failed(src_dir)            ... could not be opened
//   sink.too_deep(src_dir, name, first)  a common subdirectory lies too deep
//                                        (first: the first one of this call
//                                        of compare_names)
//   sink.not_compared(rel, why, error)   an item that could not be compared,
//                                        with the errno of the failed call
//   sink.compared()                      an item compared with its Dst side
//   sink.top_identity(s, d)              both top directories (level 0 only;
//                                        d null when Dst is not open)
//   sink.subdir(name, s, d)              a common subdirectory to compare next
//   sink.hands_back()                    true: a pair that finds no free
//                                        descriptor is returned untouched
//                                        (PAIR_NO_DESCRIPTORS) rather than
//                                        counted as not compared

// Opens both directories of the pair `rel` at `level`. PAIR_READ when the
// names are to be read next (sink.opened was called); otherwise the pair is
// over (PAIR_NOT_OPENED: counted as not compared). `anc` holds the pair's
// ancestors; at level 0 the top is added here.
template <class Sink>
pair_outcome open_pair(const scan_options &opt, const std::string &rel, int level,
                       ancestry &anc, Sink &sink, pair_dirs &dirs)
{
    dirs.src_path = src_dir_path(opt, level, rel);
    dirs.src.reset(open_dir(dirs.src_path, O_RDONLY));
    if (!dirs.src) {
        const int error = errno;
        if (out_of_descriptors(error) && sink.hands_back())
            return PAIR_NO_DESCRIPTORS;
        sink.open_failed(dirs.src_path);
        sink.not_compared(level == 0 ? std::string(".") : rel, NOT_OPENED_SRC_DIR, error);
        return PAIR_NOT_OPENED;
    }

    // Each Src name is looked up relative to this handle, whether or not
    // the directory is read ahead below (a read of it is never taken for
    // what it holds: a case-insensitive share finds README as readme). Only a Dst directory that is not there makes its items absent;
    // one that is there but cannot be searched leaves them uncompared.
    const std::string dst_path = level == 0 ? opt.dst_dir : join_path(opt.dst_dir, rel);
    dirs.dst.reset(open_dir(dst_path, O_PATH));
    if (!dirs.dst && out_of_descriptors(errno) && sink.hands_back())
        return PAIR_NO_DESCRIPTORS;
    dirs.dst_error = dirs.dst ? 0 : errno;
    dirs.dst_state = dirs.dst ? DST_OPEN : means_absent(dirs.dst_error) ? DST_ABSENT : DST_UNREADABLE;

    if (level == 0) {
        struct stat top;
        if (fstat(dirs.src.get(), &top) == 0) {
            struct stat dtop;
            bool dst_known = dirs.dst_state == DST_OPEN && fstat(dirs.dst.get(), &dtop) == 0;
            sink.top_identity(top, dst_known ? &dtop : nullptr);
            anc.add(static_cast<uint64_t>(top.st_dev), static_cast<uint64_t>(top.st_ino),
                    dst_known ? static_cast<uint64_t>(dtop.st_dev) : 0,
                    dst_known ? static_cast<uint64_t>(dtop.st_ino) : 0);
            // One directory on both sides cannot hold a difference.
            if (dst_known && same_file(top, dtop))
                return PAIR_ONE_DIR;
        }
    }
    if (dirs.dst_state == DST_OPEN && opt.dst_read == scan_options::DST_READ_FIRST)
        read_dst_ahead(dirs.dst.get());
    sink.opened(dirs.src_path);
    return PAIR_READ;
}

// Compares names [begin, end) of the open pair with their Dst counterparts.
// `too_deep_noted` says whether a subdirectory too deep was met before
// (sink.too_deep's `first` is its negation).
template <class Sink>
void compare_names(const pair_dirs &dirs, const std::string &rel,
                   int level, const ancestry &anc, const name_list &names, size_t begin,
                   size_t end, bool &too_deep_noted, Sink &sink)
{
    const int src_fd = dirs.src.get();
    const int dst_fd = dirs.dst.get();
    const dst_side dst = dirs.dst_state;
    for (size_t i = begin; i < end; ++i) {
        const char *name = names[i];
        struct stat s;
        if (fstatat(src_fd, name, &s, 0) != 0) {
            // A dangling link, or a name removed since it was read, is
            // simply not there.
            const int error = errno;
            if (!means_absent(error))
                sink.not_compared(item_rel_path(level, rel, name), NOT_EXAMINED_SRC, error);
            continue;
        }
        struct stat d;
        bool present = false;
        if (dst == DST_OPEN) {
            if (fstatat(dst_fd, name, &d, 0) == 0) {
                present = true;
            } else if (const int error = errno; !means_absent(error)) {
                sink.not_compared(item_rel_path(level, rel, name), NOT_EXAMINED_DST, error);
                continue;
            }
        } else if (dst == DST_UNREADABLE) {
            sink.not_compared(item_rel_path(level, rel, name), NOT_SEARCHED_DST, dirs.dst_error);
            continue;
        }

        sink.compared();
        item_class c = classify_item(s, present ? &d : nullptr);
        if (c.kind == ITEM_DIFFERENT) {
            sink.entry(name, s, present ? &d : nullptr, c.code);
        } else if (c.kind == ITEM_COMMON_DIR) {
            if (anc.repeats(s, d))
                continue;  // a link back to this pair or one above it, on both sides
            if (same_file(s, d))
                continue;  // one directory on both sides
            if (level >= MAX_QUEUED_LEVEL) {
                // The depth limit stops the descent only: the other items of
                // this directory are still compared.
                sink.too_deep(dirs.src_path, name, !too_deep_noted);
                too_deep_noted = true;
                continue;
            }
            sink.subdir(name, s, d);
        }
    }
}

// Compares the pair `rel` at `level` on the calling thread and hands what
// it finds to the sink, reading the Src directory a buffer at a time.
// `names` is scratch space. A read that fails part of the way leaves the
// names read before it compared and the directory counted as not compared.
template <class Sink>
pair_outcome compare_pair(const scan_options &opt, const std::string &rel, int level,
                          ancestry &anc, Sink &sink, name_list &names)
{
    pair_dirs dirs;
    pair_outcome opened = open_pair(opt, rel, level, anc, sink, dirs);
    if (opened != PAIR_READ)
        return opened;
    bool too_deep_noted = false;
    for (;;) {
        names.clear();
        read_step r = read_names_once(dirs.src.get(), opt.include_hidden, names);
        const int read_error = r == READ_FAILED ? errno : 0;
        compare_names(dirs, rel, level, anc, names, 0, names.size(), too_deep_noted, sink);
        if (r == READ_END)
            return PAIR_READ;
        if (r == READ_FAILED) {
            sink.not_compared(level == 0 ? std::string(".") : rel, NOT_READ_SRC_DIR, read_error);
            return PAIR_NOT_READ;
        }
    }
}

#endif
