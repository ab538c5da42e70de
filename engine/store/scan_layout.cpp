// The scan's layout of the entries, and the sort that works directory by
// directory from it.
#include "engine/store/scan_layout.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "engine/compare/pending.h"
#include "engine/spread/team.h"
#include "engine/store/permute.h"
#include "engine/store/sort_group.h"
#include "engine/store/store_access.h"

namespace {

// The last component of an entry's path, as bytes.
struct tail {
    const char *bytes;
    size_t length;
};

inline tail tail_of(const list_entry &e, uint32_t name_at)
{
    const size_t at = std::min<size_t>(name_at, e.name.size());
    return tail{e.name.data() + at, e.name.size() - at};
}

// Byte order of two components (unsigned bytes, then the shorter first).
inline int compare_tails(const tail &a, const tail &b)
{
    int c = memcmp(a.bytes, b.bytes, std::min(a.length, b.length));
    if (c != 0)
        return c;
    return a.length < b.length ? -1 : a.length > b.length ? 1 : 0;
}

// An entry's component against a subdirectory's name followed by "/": where
// every path below the subdirectory goes, against the entry.
inline bool tail_before_dir(const tail &a, const std::string &dir)
{
    const size_t m = std::min(a.length, dir.size());
    int c = memcmp(a.bytes, dir.data(), m);
    if (c != 0)
        return c < 0;
    if (a.length <= dir.size())
        return true;  // a prefix of the name, so before the "/" that follows it
    return static_cast<unsigned char>(a.bytes[m]) < static_cast<unsigned char>('/');
}

// Two subdirectories' names, each followed by "/".
inline bool dir_before_dir(const std::string &a, const std::string &b)
{
    const size_t m = std::min(a.size(), b.size());
    int c = memcmp(a.data(), b.data(), m);
    if (c != 0)
        return c < 0;
    if (a.size() == b.size())
        return false;
    // The shorter one goes on with "/".
    if (a.size() < b.size())
        return static_cast<unsigned char>('/') < static_cast<unsigned char>(b[m]);
    return static_cast<unsigned char>(a[m]) < static_cast<unsigned char>('/');
}

// The entries of one directory as one array, through the table of where
// each lies.
struct dir_places {
    list_entry *const *slots;
    size_t count;
    size_t size() const { return count; }
    list_entry &operator[](size_t i) const { return *slots[i]; }
};

struct local_key {
    uint32_t group;
    uint32_t index;
    tail name;
};

// What the sort of one directory leaves for laying the list out: for each
// group, where its entries begin among the directory's (sorted) entries,
// and for each subdirectory and group, how many of the group's entries come
// before everything below that subdirectory.
struct dir_cuts {
    std::vector<uint32_t> group_start;  // dirs x (groups + 1)
    std::vector<uint32_t> before_child;  // children x groups
};

class layout_sort {
public:
    layout_sort(const scan_layout &lay, bool by_code)
        : lay_(lay), by_code_(by_code), groups_(by_code ? 2 * DIFF_CODE_COUNT : 2)
    {
        const size_t dirs = lay.dirs.size();
        first_.assign(dirs + 1, 0);
        for (size_t d = 0; d < dirs; ++d) {
            size_t count = 0;
            for (uint32_t k = lay.dirs[d].first_chunk; k < lay.dirs[d].end_chunk; ++k)
                count += lay.chunks[k].count;
            first_[d + 1] = first_[d] + count;
            largest_ = std::max(largest_, count);
        }
        // The subdirectories of each directory, in order of their names.
        child_first_.assign(dirs + 1, 0);
        children_.resize(dirs);
        for (size_t d = 0; d < dirs; ++d)
            if (lay.dirs[d].parent >= 0)
                ++child_first_[static_cast<size_t>(lay.dirs[d].parent) + 1];
        for (size_t d = 0; d < dirs; ++d)
            child_first_[d + 1] += child_first_[d];
        std::vector<uint32_t> fill(child_first_.begin(), child_first_.end() - 1);
        for (size_t d = 0; d < dirs; ++d)
            if (lay.dirs[d].parent >= 0)
                children_[fill[static_cast<size_t>(lay.dirs[d].parent)]++] = static_cast<uint32_t>(d);
        for (size_t d = 0; d < dirs; ++d)
            std::sort(children_.begin() + child_first_[d], children_.begin() + child_first_[d + 1],
                      [&](uint32_t x, uint32_t y) {
                          return dir_before_dir(lay.dirs[x].name, lay.dirs[y].name);
                      });
        cuts_.group_start.assign(dirs * (groups_ + 1), 0);
        cuts_.before_child.assign(children_.size() * groups_, 0);
    }

    size_t entries() const { return first_.back(); }
    size_t largest() const { return largest_; }

    // Sorts directory d's entries in place and notes its cuts.
    void sort_dir(size_t d, std::vector<local_key> &keys, std::vector<list_entry *> &slots)
    {
        const scan_layout::dir &dir = lay_.dirs[d];
        slots.clear();
        for (uint32_t k = dir.first_chunk; k < dir.end_chunk; ++k)
            for (size_t i = 0; i < lay_.chunks[k].count; ++i)
                slots.push_back(lay_.chunks[k].first + i);
        const size_t count = slots.size();
        keys.clear();
        for (size_t i = 0; i < count; ++i) {
            const list_entry &e = *slots[i];
            keys.push_back(local_key{sort_group(e, by_code_), static_cast<uint32_t>(i),
                                     tail_of(e, dir.name_at)});
        }
        std::sort(keys.begin(), keys.end(), [](const local_key &a, const local_key &b) {
            if (a.group != b.group)
                return a.group < b.group;
            return compare_tails(a.name, b.name) < 0;
        });
        // The cuts, while the keys still point at the names where they are.
        uint32_t *starts = &cuts_.group_start[d * (groups_ + 1)];
        size_t at = 0;
        for (uint32_t g = 0; g <= groups_; ++g) {
            while (at < count && keys[at].group < g)
                ++at;
            starts[g] = static_cast<uint32_t>(at);
        }
        for (uint32_t k = child_first_[d]; k < child_first_[d + 1]; ++k) {
            const std::string &cname = lay_.dirs[children_[k]].name;
            for (uint32_t g = 0; g < groups_; ++g) {
                auto lo = keys.begin() + starts[g], hi = keys.begin() + starts[g + 1];
                cuts_.before_child[k * groups_ + g] = static_cast<uint32_t>(
                    std::partition_point(lo, hi, [&](const local_key &key) {
                        return tail_before_dir(key.name, cname);
                    }) - keys.begin());
            }
        }
        dir_places places{slots.data(), count};
        permute(places, [&](size_t i) { return static_cast<size_t>(keys[i].index); });
    }

    // The whole order as pieces of memory: group by group, a walk down from
    // the top pair.
    void lay_out(std::vector<std::pair<list_entry *, size_t>> &runs) const
    {
        for (uint32_t g = 0; g < groups_; ++g)
            for (size_t d = 0; d < lay_.dirs.size(); ++d)
                if (lay_.dirs[d].parent < 0)
                    walk(static_cast<uint32_t>(d), g, runs);
    }

private:
    void walk(uint32_t d, uint32_t g, std::vector<std::pair<list_entry *, size_t>> &runs) const
    {
        const uint32_t *starts = &cuts_.group_start[d * (groups_ + 1)];
        uint32_t lo = starts[g];
        for (uint32_t k = child_first_[d]; k < child_first_[d + 1]; ++k) {
            const uint32_t mid = cuts_.before_child[k * groups_ + g];
            emit(d, lo, mid, runs);
            lo = mid;
            walk(children_[k], g, runs);
        }
        emit(d, lo, starts[g + 1], runs);
    }

    // Entries [a, b) of directory d, as the pieces of its chunks they lie in.
    void emit(uint32_t d, size_t a, size_t b, std::vector<std::pair<list_entry *, size_t>> &runs) const
    {
        const scan_layout::dir &dir = lay_.dirs[d];
        size_t at = 0;
        for (uint32_t k = dir.first_chunk; k < dir.end_chunk && a < b; ++k) {
            const scan_layout::chunk &c = lay_.chunks[k];
            if (a < at + c.count) {
                const size_t n = std::min(b, at + c.count) - a;
                list_entry *p = c.first + (a - at);
                if (!runs.empty() && runs.back().first + runs.back().second == p)
                    runs.back().second += n;
                else
                    runs.emplace_back(p, n);
                a += n;
            }
            at += c.count;
        }
    }

    const scan_layout &lay_;
    const bool by_code_;
    const uint32_t groups_;
    std::vector<size_t> first_;
    size_t largest_ = 0;
    std::vector<uint32_t> child_first_;
    std::vector<uint32_t> children_;
    dir_cuts cuts_;
};

}  // namespace

void attach_layout(entry_store &store, const pending_table &pending, const part_log &log)
{
    const std::vector<std::vector<pending_dir>> &levels = pending.levels;
    if (!log.whole || store.empty())
        return;
    try {
        std::vector<size_t> base(levels.size() + 1, 0);
        for (size_t l = 0; l < levels.size(); ++l)
            base[l + 1] = base[l] + levels[l].size();
        if (base.back() > UINT32_MAX / 2)
            return;
        std::unique_ptr<scan_layout> lay(new scan_layout);
        lay->dirs.reserve(base.back());
        for (size_t l = 0; l < levels.size(); ++l) {
            for (const pending_dir &p : levels[l]) {
                scan_layout::dir d{};
                if (l == 0) {
                    d.parent = -1;
                } else {
                    if (p.parent < 0 || static_cast<size_t>(p.parent) >= levels[l - 1].size())
                        return;
                    d.parent = static_cast<int32_t>(base[l - 1] + static_cast<size_t>(p.parent));
                    d.name_at = static_cast<uint32_t>(p.path.size() + 1);
                    const size_t slash = p.path.rfind('/');
                    d.name = slash == std::string::npos ? p.path : p.path.substr(slash + 1);
                }
                lay->dirs.push_back(std::move(d));
            }
        }
        // The store's runs, met in the order the parts were appended.
        std::vector<std::pair<list_entry *, size_t>> runs;
        store.for_each_run([&](list_entry *first, size_t count) { runs.emplace_back(first, count); });
        std::vector<bool> seen(lay->dirs.size(), false);
        size_t r = 0, off = 0, total = 0;
        const size_t none = static_cast<size_t>(-1);
        size_t current = none;
        for (const part_record &p : log.parts) {
            if (p.level < 0 || static_cast<size_t>(p.level) >= levels.size() ||
                p.index < 0 || static_cast<size_t>(p.index) >= levels[p.level].size())
                return;
            const size_t id = base[p.level] + static_cast<size_t>(p.index);
            if (id != current) {
                if (seen[id])
                    return;  // a directory's parts must come together
                seen[id] = true;
                current = id;
                lay->dirs[id].first_chunk = static_cast<uint32_t>(lay->chunks.size());
            }
            for (size_t left = p.count; left > 0;) {
                if (r == runs.size())
                    return;  // more noted than listed
                const size_t n = std::min(left, runs[r].second - off);
                lay->chunks.push_back(scan_layout::chunk{runs[r].first + off, n});
                left -= n;
                off += n;
                total += n;
                if (off == runs[r].second) {
                    ++r;
                    off = 0;
                }
            }
            lay->dirs[id].end_chunk = static_cast<uint32_t>(lay->chunks.size());
        }
        if (total != store.size() || lay->chunks.size() > UINT32_MAX)
            return;
        store_access::set_layout(store, std::move(lay));
    } catch (const std::bad_alloc &) {
        // No layout: the list is sorted whole.
    }
}

namespace {

enum class layout_outcome { sorted, not_here, no_memory };

layout_outcome sort_with_layout(entry_store &entries, const scan_layout &lay, bool by_code,
                                int threads)
{
    const size_t n = entries.size();
    const size_t dirs = lay.dirs.size();
    try {
        layout_sort sorter(lay, by_code);
        if (sorter.entries() != n)
            return layout_outcome::not_here;
        // One directory with most of the list is sorted faster whole, on
        // all threads, than by one thread here.
        if (threads > 1 && sorter.largest() > std::max<size_t>(65536, n / static_cast<size_t>(threads)))
            return layout_outcome::not_here;

        // Each directory's entries in order, the directories shared out a
        // few at a time.
        thread_team team(threads);
        std::atomic<size_t> next{0};
        std::atomic<bool> failed{false};
        team.run([&](int) noexcept {
            try {
                std::vector<local_key> keys;
                std::vector<list_entry *> slots;
                const size_t step = 16;
                for (;;) {
                    const size_t d0 = next.fetch_add(step, std::memory_order_relaxed);
                    if (d0 >= dirs)
                        return;
                    for (size_t d = d0; d < std::min(dirs, d0 + step); ++d)
                        sorter.sort_dir(d, keys, slots);
                }
            } catch (const std::bad_alloc &) {
                failed.store(true, std::memory_order_relaxed);
            }
        });
        if (failed.load(std::memory_order_relaxed))
            return layout_outcome::no_memory;

        std::vector<std::pair<list_entry *, size_t>> runs;
        sorter.lay_out(runs);
        size_t placed = 0;
        for (const std::pair<list_entry *, size_t> &r : runs)
            placed += r.second;
        if (placed != n)
            return layout_outcome::not_here;  // an entry of no known group
        store_access::replace_runs(entries, runs);
        return layout_outcome::sorted;
    } catch (const std::bad_alloc &) {
        // The directories sorted so far have their entries in order within
        // their own memory: the layout still holds, and the sort that
        // follows (on one thread, or of the whole list) starts from there.
        return layout_outcome::no_memory;
    }
}

}  // namespace

bool sort_by_layout(entry_store &entries, bool by_code, int threads)
{
    const scan_layout *lay = store_access::layout(entries);
    if (!lay)
        return false;
    if (entries.size() < 2)
        return true;
    threads = std::max(1, std::min(threads, 255));
    layout_outcome o = sort_with_layout(entries, *lay, by_code, threads);
    // Memory that ran short on several threads (each with its stack and its
    // scratch) may do on the calling thread alone, which needs far less
    // than the sort of the whole list would.
    if (o == layout_outcome::no_memory && threads > 1)
        o = sort_with_layout(entries, *lay, by_code, 1);
    return o == layout_outcome::sorted;
}
