// One pair of directories: the paths, the items not compared, the entry of a
// difference and the classification of one item against its Dst counterpart.
#include "engine/compare/pair.h"

#include <unistd.h>

#include "engine/compare/fs_kind.h"

namespace {

// Difference code of a Src item against a Dst regular file: whole-second
// modification times first, then sizes; DIFF_NONE when both are equal.
diff_code compare_with_file(const struct stat &s, const struct stat &d)
{
    // Sizes count only when the seconds match: Src at 100 and Dst at 90 gives DIFF_OLDER_IN_DST,
    // whatever the sizes.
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

}  // namespace

std::string src_dir_path(const scan_options &opt, int level, const std::string &rel)
{
    return level == 0 ? opt.src_dir : join_path(opt.src_dir, rel);
}

void note_not_compared(int &count, std::string &first, std::vector<not_compared_item> *items,
                       std::string rel, not_compared_reason why, int error)
{
    // The list takes its copy of rel first, because the move below may empty it. A null `items`
    // still leaves the count and the first path recorded.
    if (items)
        items->push_back(not_compared_item{rel, why, error});
    if (count++ == 0)
        first = std::move(rel);
}

scan_options with_dst_read_decided(const scan_options &opt)
{
    // A choice other than DST_READ_AUTO passes through unchanged and costs no statfs call. One
    // remote side is enough for DST_READ_FIRST.
    scan_options decided = opt;
    if (opt.dst_read == scan_options::DST_READ_AUTO) {
        const bool remote = fs_kind_of_path(opt.src_dir) == fs_kind::remote ||
                            fs_kind_of_path(opt.dst_dir) == fs_kind::remote;
        decided.dst_read = remote ? scan_options::DST_READ_FIRST : scan_options::DST_LOOKUP_ONLY;
    }
    return decided;
}

void read_dst_ahead(int dst) noexcept
{
    // Opening "." gives a descriptor with a read position of its own, so reading to the end here
    // leaves that of `dst` where it was. Failures are dropped, since no names are kept and no
    // result is reported.
    const fd_owner dir(openat(dst, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir)
        static_cast<void>(read_through(dir.get()));
}

list_entry make_entry(entry_name name, const struct stat &s, const struct stat *d, diff_code code)
{
    list_entry e{};
    e.name = std::move(name);
    e.src_stat = status_of(s);
    // This range test relies on the codes that compare two existing items being numbered without a
    // gap between these two. For a code outside it dst_stat keeps its initial value, even when d
    // is given.
    if (d && code >= DIFF_OLDER_IN_DST && code <= DIFF_LARGER_IN_DST)
        e.dst_stat = status_of(*d);
    e.diff_code = code;
    return e;
}

item_class classify_item(const struct stat &s, const struct stat *d)
{
    const item_class skipped{ITEM_SKIPPED, DIFF_NONE};
    // A null d means there is no Dst counterpart, so the type of the Src item alone decides.
    if (!d) {
        if (S_ISREG(s.st_mode))
            return item_class{ITEM_DIFFERENT, DIFF_FILE_NOT_IN_DST};
        if (S_ISDIR(s.st_mode))
            return item_class{ITEM_DIFFERENT, DIFF_DIR_NOT_IN_DST};
        return skipped;  // devices, pipes, sockets
    }
    if (S_ISREG(d->st_mode)) {
        diff_code code = compare_with_file(s, *d);
        return code == DIFF_NONE ? skipped : item_class{ITEM_DIFFERENT, code};
    }
    // Two directories are no difference in themselves, whatever their times; they get a class of
    // their own instead of a code.
    if (S_ISDIR(d->st_mode) && S_ISDIR(s.st_mode))
        return item_class{ITEM_COMMON_DIR, DIFF_NONE};
    // Among others, a Src regular file whose Dst counterpart is a directory ends up here.
    return skipped;
}
