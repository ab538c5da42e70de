// The difference scan: scan_tree and the one-thread driver. One pair is
// compared by compare_pair (engine/compare/pair.h); the pairs run either one
// after the other here, or on worker threads (engine/spread/parallel_scan.h)
// with the same report.
#include <new>

#include "engine/compare/pair.h"
#include "engine/compare/pending.h"
#include "engine/compare/serial_scan.h"
#include "engine/spread/parallel_scan.h"
#include "engine/store/entry_blocks.h"

namespace {

// --- Pairs one after the other, straight into the list -------------------------

// Entries listed and found so far.
int entries_so_far(const entry_list &list, const entry_run &found)
{
    return static_cast<int>(list.entries.size() + found.size());
}

// Puts the entries found into the list; memory for the list that runs out
// is noted as for an entry.
void list_found(entry_list &list, entry_run &found, scan_result &result)
{
    size_t failed_at = 0;
    if (!found.hand_to(list.entries, failed_at) &&
        result.alloc_failed.kind == scan_result::ALLOC_NONE)
        result.alloc_failed = scan_result::alloc_failure{scan_result::ALLOC_ENTRY, 0,
                                                         static_cast<int>(failed_at)};
}

// Memory the one-thread scan could not get: ends the directory being read.
struct out_of_memory {
    scan_result::alloc_kind kind;
    int level;
    int slot;
};

struct list_sink {
    entry_list &list;
    entry_run &found;  // the entries, until the list takes their blocks
    int level;
    int index;
    const std::string &rel;
    const scan_reporter &rep;
    checking_pace *pace;  // null: every "checking" is passed on
    scan_result &result;
    bool keep_not_compared;  // every item not compared goes into the result

    void entry(const char *name, const struct stat &s, const struct stat *d, diff_code code)
    {
        try {
            found.push(make_entry(found.names().put(level, rel, name), s, d, code));
            ++result.counts.differences;
        } catch (const std::bad_alloc &) {
            throw out_of_memory{scan_result::ALLOC_ENTRY, 0, entries_so_far(list, found)};
        }
    }
    void opened(const std::string &src_dir)
    {
        if (pace) {
            pace->offer(src_dir);
        } else {
            if (rep.progress)
                rep.progress(result.counts);
            if (rep.checking)
                rep.checking(src_dir);
        }
        ++result.counts.dirs;
    }
    void compared() { ++result.counts.items; }
    void open_failed(const std::string &src_dir)
    {
        if (rep.opendir_failed)
            rep.opendir_failed(src_dir);
    }
    void too_deep(const std::string &src_dir, const char *name, bool first_in_pair)
    {
        if (result.too_deep++ == 0)
            result.first_too_deep = item_rel_path(level, rel, name);
        if (first_in_pair && rep.max_levels)
            rep.max_levels(src_dir);
    }
    void not_compared(std::string item, not_compared_reason why, int error)
    {
        note_not_compared(result.not_compared, result.first_not_compared,
                          keep_not_compared ? &result.not_compared_items : nullptr,
                          std::move(item), why, error);
    }
    void top_identity(const struct stat &s, const struct stat *d)
    {
        pending_dir &top = list.pending->levels[0][0];
        top.dev = static_cast<uint64_t>(s.st_dev);
        top.ino = static_cast<uint64_t>(s.st_ino);
        top.dst_dev = d ? static_cast<uint64_t>(d->st_dev) : 0;
        top.dst_ino = d ? static_cast<uint64_t>(d->st_ino) : 0;
    }
    void subdir(const char *name, const struct stat &s, const struct stat &d)
    {
        std::vector<pending_dir> &next = list.pending->levels[level + 1];
        try {
            next.push_back(pending_dir{item_rel_path(level, rel, name),
                                       static_cast<uint64_t>(s.st_dev),
                                       static_cast<uint64_t>(s.st_ino),
                                       static_cast<uint64_t>(d.st_dev),
                                       static_cast<uint64_t>(d.st_ino), index});
        } catch (const std::bad_alloc &) {
            throw out_of_memory{scan_result::ALLOC_PAIR, level + 1, static_cast<int>(next.size())};
        }
    }
    // Nothing else frees a descriptor while this thread waits: running out
    // is a directory that cannot be opened.
    bool hands_back() const { return false; }
};

// `names`: scratch space for one read of the directory, kept from pair to
// pair by the caller.
int scan_listed_pair(entry_list &list, entry_run &found, const scan_options &opt, int level,
                     int index, const scan_reporter &rep, checking_pace *pace,
                     scan_result &result, part_log &log, name_list &names)
{
    // What the pair adds is noted however it ends.
    struct noted {
        part_log &log;
        const entry_run &found;
        size_t before;
        int level, index;
        ~noted() { log.note(level, index, found.size() - before); }
    } note{log, found, found.size(), level, index};
    try {
        const std::vector<std::vector<pending_dir>> &levels = list.pending->levels;
        ancestry anc;
        if (level > 0) {
            for (int l = level, i = index; l >= 0 && i >= 0; --l) {
                const pending_dir &p = levels[l][i];
                anc.add(p.dev, p.ino, p.dst_dev, p.dst_ino);
                i = p.parent;
            }
        }
        // The path stays in place: only the next level grows while it is used.
        const std::string &rel = levels[level][index].path;
        list_sink sink{list, found, level, index, rel, rep, pace, result, opt.keep_not_compared};
        return compare_pair(opt, rel, level, anc, sink, names) == PAIR_READ ? 1 : 0;
    } catch (const out_of_memory &oom) {
        if (result.alloc_failed.kind == scan_result::ALLOC_NONE)
            result.alloc_failed = scan_result::alloc_failure{oom.kind, oom.level, oom.slot};
    } catch (const std::bad_alloc &) {
        // Memory for a path or a name of this pair: counted as for an entry.
        if (result.alloc_failed.kind == scan_result::ALLOC_NONE)
            result.alloc_failed =
                scan_result::alloc_failure{scan_result::ALLOC_ENTRY, 0, entries_so_far(list, found)};
    }
    return 0;
}

}  // namespace

void scan_serial_from(entry_list &list, const scan_options &opt, const scan_reporter &rep,
                      checking_pace &pace, scan_result &result, int level, size_t index,
                      part_log &log)
{
    entry_run found;
    name_list names;
    try {
        if (level == 0) {
            scan_listed_pair(list, found, opt, 0, 0, rep, &pace, result, log, names);
            if (!opt.subdirs) {
                list_found(list, found, result);
                return;
            }
            level = 1;
            index = 0;
        }
        const std::vector<std::vector<pending_dir>> &levels = list.pending->levels;
        for (; level < PENDING_LEVELS; ++level, index = 0) {
            if (levels[level].empty())
                break;
            for (size_t j = index; j < levels[level].size(); ++j)
                scan_listed_pair(list, found, opt, level, static_cast<int>(j), rep, &pace,
                                 result, log, names);
        }
    } catch (...) {
        // A notice that throws ends the scan with what was found listed.
        list_found(list, found, result);
        throw;
    }
    list_found(list, found, result);
}

int scan_pair(entry_list &list, const scan_options &asked, int level, int index,
              const scan_reporter &rep, scan_result &result)
{
    const scan_options opt = with_dst_read_decided(asked);
    const pending_table &pending = prepare_pending(list);
    if (level < 0 || level >= PENDING_LEVELS || index < 0 ||
        static_cast<size_t>(index) >= pending.levels[level].size())
        return 0;
    entry_run found;
    name_list names;
    int read = 0;
    try {
        part_log unused;
        read = scan_listed_pair(list, found, opt, level, index, rep, nullptr, result, unused, names);
    } catch (...) {
        list_found(list, found, result);
        throw;
    }
    list_found(list, found, result);
    return read;
}

scan_result scan_tree(entry_list &list, const scan_options &asked, const scan_reporter &rep)
{
    // Every pair and worker of this scan uses this copy, which outlives them.
    const scan_options opt = with_dst_read_decided(asked);
    if (list.pending)
        list.pending->levels.clear();
    prepare_pending(list);
    scan_result result;
    checking_pace pace(rep, result.counts);
    part_log log;
    int workers = worker_count(opt.threads, opt);
    if (workers > 1)
        workers = workers_within_descriptors(workers);
    bool whole = false;
    if (workers > 1) {
        try {
            scan_parallel(list, opt, rep, pace, result, workers, log);
            whole = true;
        } catch (const std::bad_alloc &) {
            // The calling thread itself ran out while it kept the workers'
            // results: everything is given back and the scan starts again on
            // this thread alone, which needs less.
            list.entries.clear();
            std::vector<std::vector<pending_dir>>().swap(list.pending->levels);
            prepare_pending(list);
            result = scan_result();
            log.clear();
        }
    }
    if (!whole)
        scan_serial_from(list, opt, rep, pace, result, 0, 0, log);
    if (list.entries.size() >= opt.layout_min_entries)
        attach_layout(list.entries, *list.pending, log);
    result.entries = entry_count(list);
    return result;
}
