// The difference scan: scan_tree and the one-thread driver. One pair is
// compared by compare_pair (engine/pair.h); the pairs run either one after
// the other here, or on worker threads (engine/parallel.cpp) with the same
// report.
#include "engine/drivers.h"
#include "engine/pair.h"

namespace {

// --- Pairs one after the other, straight into the list -------------------------

struct list_sink {
    entry_list &list;
    int level;
    int index;
    const scan_reporter &rep;
    checking_pace *pace;  // null: every "checking" is passed on
    scan_result &result;

    void entry(list_entry &&e) { list.entries.push_back(std::move(e)); }
    void opened(const std::string &src_dir)
    {
        if (pace)
            pace->offer(src_dir);
        else if (rep.checking)
            rep.checking(src_dir);
    }
    void open_failed(const std::string &src_dir)
    {
        if (rep.opendir_failed)
            rep.opendir_failed(src_dir);
    }
    void too_deep(const std::string &src_dir)
    {
        if (rep.max_levels)
            rep.max_levels(src_dir);
    }
    void not_compared(std::string rel)
    {
        note_not_compared(result.not_compared, result.first_not_compared, std::move(rel));
    }
    void top_identity(uint64_t dev, uint64_t ino)
    {
        list.pending_dirs[0][0].dev = dev;
        list.pending_dirs[0][0].ino = ino;
    }
    void subdir(std::string &&rel, uint64_t dev, uint64_t ino)
    {
        list.pending_dirs[level + 1].push_back(pending_dir{std::move(rel), dev, ino, index});
    }
};

int scan_listed_pair(entry_list &list, const scan_options &opt, int level, int index,
                     const scan_reporter &rep, checking_pace *pace, scan_result &result)
{
    ancestry anc;
    if (level > 0) {
        for (int l = level, i = index; l >= 0 && i >= 0; --l) {
            const pending_dir &p = list.pending_dirs[l][i];
            anc.add(p.dev, p.ino);
            i = p.parent;
        }
    }
    list_sink sink{list, level, index, rep, pace, result};
    // The path stays in place: only the next level grows while it is used.
    const std::string &rel = list.pending_dirs[level][index].path;
    return compare_pair(opt, rel, level, anc, sink) == PAIR_READ ? 1 : 0;
}

}  // namespace

void prepare_pending(entry_list &list)
{
    if (list.pending_dirs.size() < static_cast<size_t>(PENDING_LEVELS))
        list.pending_dirs.resize(PENDING_LEVELS);
    if (list.pending_dirs[0].empty())
        list.pending_dirs[0].push_back(pending_dir{std::string(), 0, 0, -1});
}

void scan_serial(entry_list &list, const scan_options &opt, const scan_reporter &rep,
                 checking_pace &pace, scan_result &result)
{
    scan_listed_pair(list, opt, 0, 0, rep, &pace, result);
    if (!opt.subdirs)
        return;
    for (int level = 1; level < PENDING_LEVELS; ++level) {
        if (list.pending_dirs[level].empty())
            break;
        for (size_t j = 0; j < list.pending_dirs[level].size(); ++j)
            scan_listed_pair(list, opt, level, static_cast<int>(j), rep, &pace, result);
    }
}

int scan_pair(entry_list &list, const scan_options &opt, int level, int index,
              const scan_reporter &rep, scan_result &result)
{
    prepare_pending(list);
    if (level < 0 || level >= PENDING_LEVELS || index < 0 ||
        static_cast<size_t>(index) >= list.pending_dirs[level].size())
        return 0;
    return scan_listed_pair(list, opt, level, index, rep, nullptr, result);
}

scan_result scan_tree(entry_list &list, const scan_options &opt, const scan_reporter &rep)
{
    list.pending_dirs.clear();
    prepare_pending(list);
    scan_result result;
    checking_pace pace(rep);
    int workers = opt.subdirs ? worker_count(opt.threads) : 1;
    if (workers > 1)
        scan_parallel(list, opt, rep, pace, result, workers);
    else
        scan_serial(list, opt, rep, pace, result);
    // Give back what the growth of the list reserved beyond the report.
    list.entries.shrink_to_fit();
    result.entries = entry_count(list);
    return result;
}
