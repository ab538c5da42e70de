// Putting the entries into display order. Large lists are sorted on several
// threads (a sample sort of the keys); the order is the same at any thread
// count, since the keys of a list are all different.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <thread>

#include "engine/engine.h"
#include "engine/sort_threads.h"
#include "engine/threads.h"

namespace {

// The sort key of an entry is its difference code (when sorting by code),
// then a type digit (0 for a directory in Src, 1 for anything else), then
// its name compared as unsigned bytes, as strcmp does. Names are unique
// within a list, so the order is total and any correct sort gives the same
// result. Each key is built once and carries the name's bytes directly, so
// that comparing does not have to reach into the entries.
struct sort_key {
    const char *name;  // null-terminated, no null byte inside
    uint32_t group;    // code * 2 + type digit; just the type digit by name
    uint32_t index;    // position of the entry before the sort
};

inline bool key_less(const sort_key &a, const sort_key &b)
{
    if (a.group != b.group)
        return a.group < b.group;
    return strcmp(a.name, b.name) < 0;
}

// The key of a name that holds a null byte (no file name does; the list
// may still be given one): compared by its length as well.
struct long_key {
    uint32_t group;
    uint32_t index;
    const char *name;
    size_t length;
};

bool long_key_less(const long_key &a, const long_key &b)
{
    if (a.group != b.group)
        return a.group < b.group;
    int c = memcmp(a.name, b.name, a.length < b.length ? a.length : b.length);
    if (c != 0)
        return c < 0;
    return a.length < b.length;
}

uint32_t group_of(const list_entry &e, bool by_code)
{
    uint32_t type_digit = S_ISDIR(e.src_stat.mode) ? 0 : 1;
    uint32_t code = by_code ? static_cast<uint32_t>(e.diff_code) : 0;
    return code * 2 + type_digit;
}

// Runs f(t) for t in [0, threads) on that many threads (the calling thread
// is one of them); fewer when threads cannot start.
template <class F>
void on_threads(int threads, F f)
{
    std::vector<std::thread> started;
    {
        signals_blocked blocked;
        for (int t = 1; t < threads; ++t) {
            try {
                started.emplace_back(f, t);
            } catch (const std::exception &) {
                break;
            }
        }
    }
    // What did not start runs here.
    for (int t = static_cast<int>(started.size()) + 1; t < threads; ++t)
        f(t);
    f(0);
    for (std::thread &th : started)
        th.join();
}

// Sorts `keys` into `out` (same size) on `threads` threads: splitters from
// a sample cut the keys into one bucket per thread, each thread counts and
// then places its share of the keys into the buckets, and each bucket is
// sorted by its own thread.
void sample_sort(const sort_key *keys, sort_key *out, size_t n, int threads)
{
    const size_t buckets = static_cast<size_t>(threads);
    std::vector<sort_key> sample;
    const size_t per_bucket = 64;
    const size_t samples = std::min(n, buckets * per_bucket);
    sample.reserve(samples);
    for (size_t i = 0; i < samples; ++i)
        sample.push_back(keys[(i * n) / samples + (n / samples) / 2]);
    std::sort(sample.begin(), sample.end(), key_less);
    std::vector<sort_key> splitters;
    for (size_t b = 1; b < buckets; ++b)
        splitters.push_back(sample[b * samples / buckets]);

    auto bucket_of = [&](const sort_key &k) {
        return static_cast<size_t>(
            std::upper_bound(splitters.begin(), splitters.end(), k, key_less) - splitters.begin());
    };
    // counts[t * buckets + b]: keys of thread t's share that go to bucket b.
    std::vector<size_t> counts(buckets * buckets, 0);
    std::vector<uint8_t> bucket(n);
    auto share = [&](size_t t, size_t &begin, size_t &end) {
        begin = t * n / buckets;
        end = (t + 1) * n / buckets;
    };
    on_threads(threads, [&](int ti) {
        size_t t = static_cast<size_t>(ti), begin, end;
        share(t, begin, end);
        for (size_t i = begin; i < end; ++i) {
            size_t b = bucket_of(keys[i]);
            bucket[i] = static_cast<uint8_t>(b);
            ++counts[t * buckets + b];
        }
    });
    // Where each thread's keys of each bucket go: bucket by bucket, and
    // within a bucket thread by thread.
    std::vector<size_t> at(buckets * buckets);
    std::vector<size_t> bucket_start(buckets + 1);
    size_t pos = 0;
    for (size_t b = 0; b < buckets; ++b) {
        bucket_start[b] = pos;
        for (size_t t = 0; t < buckets; ++t) {
            at[t * buckets + b] = pos;
            pos += counts[t * buckets + b];
        }
    }
    bucket_start[buckets] = pos;
    on_threads(threads, [&](int ti) {
        size_t t = static_cast<size_t>(ti), begin, end;
        share(t, begin, end);
        size_t *next = &at[t * buckets];
        for (size_t i = begin; i < end; ++i)
            out[next[bucket[i]]++] = keys[i];
    });
    on_threads(threads, [&](int ti) {
        size_t b = static_cast<size_t>(ti);
        std::sort(out + bucket_start[b], out + bucket_start[b + 1], key_less);
    });
}

// Puts the entries into key order in place, one cycle of the permutation at
// a time: position i receives the entry that was at index_of(i).
template <class IndexOf>
void permute(std::vector<list_entry> &entries, IndexOf index_of)
{
    size_t count = entries.size();
    std::vector<bool> placed(count, false);
    for (size_t i = 0; i < count; ++i) {
        if (placed[i] || index_of(i) == i)
            continue;
        list_entry held = std::move(entries[i]);
        size_t to = i;
        for (;;) {
            placed[to] = true;
            size_t from = index_of(to);
            if (from == i) {
                entries[to] = std::move(held);
                break;
            }
            entries[to] = std::move(entries[from]);
            to = from;
        }
    }
}

// Puts the entries into key order on several threads: position i receives
// the entry that was at from[i]. Every `stride`-th position is a marker.
// The entries at the markers are set aside; then each thread takes its
// share of the markers and, from each, follows the permutation backwards
// (the position receives from[position], which receives from[from[...]])
// until the next marker, whose entry it takes from the side. So each
// position is written by one thread and read only by that thread just
// before it is written: no position is waited for, every entry moves once,
// and the long cycles of a shuffled list are cut into pieces of about
// `stride` moves. Cycles without a marker (short ones) are then put in
// place on this thread.
void permute_on(std::vector<list_entry> &entries, const std::vector<uint32_t> &from, int threads)
{
    const size_t n = entries.size();
    const size_t stride = std::max<size_t>(16, n / (static_cast<size_t>(threads) * 64));
    const size_t markers = (n + stride - 1) / stride;
    std::vector<list_entry> held(markers);
    for (size_t r = 0; r < markers; ++r)
        if (from[r * stride] != r * stride)
            held[r] = std::move(entries[r * stride]);
    std::vector<uint8_t> moved(n, 0);  // one byte each: written by several threads
    on_threads(threads, [&](int ti) {
        const size_t t = static_cast<size_t>(ti), parts = static_cast<size_t>(threads);
        for (size_t r = t * markers / parts, end = (t + 1) * markers / parts; r < end; ++r) {
            size_t q = r * stride;
            if (from[q] == q)
                continue;
            for (;;) {
                const size_t f = from[q];
                moved[q] = 1;
                if (f % stride == 0) {
                    entries[q] = std::move(held[f / stride]);
                    break;
                }
                entries[q] = std::move(entries[f]);
                q = f;
            }
        }
    });
    for (size_t i = 0; i < n; ++i) {
        if (moved[i] || from[i] == i)
            continue;
        list_entry first = std::move(entries[i]);
        size_t q = i;
        for (;;) {
            moved[q] = 1;
            const size_t f = from[q];
            if (f == i) {
                entries[q] = std::move(first);
                break;
            }
            entries[q] = std::move(entries[f]);
            q = f;
        }
    }
}

// The old order, for a list with a name that holds a null byte.
void sort_with_lengths(std::vector<list_entry> &entries, bool by_code)
{
    size_t count = entries.size();
    std::vector<long_key> keys(count);
    for (size_t i = 0; i < count; ++i) {
        const list_entry &e = entries[i];
        keys[i] = long_key{group_of(e, by_code), static_cast<uint32_t>(i), e.name.data(),
                           e.name.size()};
    }
    std::sort(keys.begin(), keys.end(), long_key_less);
    permute(entries, [&](size_t i) { return static_cast<size_t>(keys[i].index); });
}

// Below this many entries one thread sorts faster than several start.
const size_t THREADED_SORT_FROM = 50000;

}  // namespace

void sort_entries_on(std::vector<list_entry> &entries, bool by_code, int threads)
{
    size_t count = entries.size();
    if (count < 2)
        return;
    if (count > UINT32_MAX)
        throw std::bad_alloc();  // positions do not fit the keys
    threads = std::max(1, std::min(threads, 255));
    const bool threaded = threads > 1 && count >= static_cast<size_t>(threads) * 64;
    // Left unset here: each thread first touches the keys it fills.
    std::unique_ptr<sort_key[]> keys(new sort_key[count]);
    // The keys are built on the sorting threads too: reaching each entry
    // and its name is a miss of the cache each.
    std::atomic<bool> null_inside{false};
    on_threads(threaded ? threads : 1, [&](int ti) {
        const size_t parts = threaded ? static_cast<size_t>(threads) : 1;
        const size_t t = static_cast<size_t>(ti);
        for (size_t i = t * count / parts, end = (t + 1) * count / parts; i < end; ++i) {
            const list_entry &e = entries[i];
            if (strlen(e.name.c_str()) != e.name.size()) {
                null_inside.store(true, std::memory_order_relaxed);
                return;
            }
            keys[i] = sort_key{e.name.c_str(), group_of(e, by_code), static_cast<uint32_t>(i)};
        }
    });
    if (null_inside.load(std::memory_order_relaxed)) {
        keys.reset();
        sort_with_lengths(entries, by_code);
        return;
    }
    if (!threaded) {
        std::sort(keys.get(), keys.get() + count, key_less);
        permute(entries, [&](size_t i) { return static_cast<size_t>(keys[i].index); });
        return;
    }
    std::vector<uint32_t> from;
    {
        std::unique_ptr<sort_key[]> sorted(new sort_key[count]);
        sample_sort(keys.get(), sorted.get(), count, threads);
        keys.reset();
        from.resize(count);
        on_threads(threads, [&](int ti) {
            const size_t t = static_cast<size_t>(ti), parts = static_cast<size_t>(threads);
            for (size_t i = t * count / parts, end = (t + 1) * count / parts; i < end; ++i)
                from[i] = sorted[i].index;
        });
    }
    permute_on(entries, from, threads);
}

void sort_entries(std::vector<list_entry> &entries, bool by_code)
{
    int threads = 1;
    if (entries.size() >= THREADED_SORT_FROM)
        threads = std::min(processors_allowed(), 16);
    sort_entries_on(entries, by_code, threads);
}
