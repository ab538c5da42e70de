// Putting the entries into display order. Large lists are sorted on several
// threads (a sample sort of the keys); the order is the same at any thread
// count, since the keys of a list are all different.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "engine/spread/team.h"
#include "engine/spread/threads.h"
#include "engine/store/permute.h"
#include "engine/store/scan_layout.h"
#include "engine/store/sort.h"
#include "engine/store/sort_group.h"
#include "engine/store/sort_threads.h"
#include "engine/store/store_access.h"

namespace {

// The sort key of an entry is its difference code (when sorting by code),
// then a type digit (0 for a directory in Src, 1 for anything else), then
// its name compared as unsigned bytes, as strcmp does. Names are unique
// within a list, so the order is total and any correct sort gives the same
// result. A key carries a pointer to the name's bytes, so that comparing
// does not have to reach into the entries.
struct sort_key {
    const char *name;  // null-terminated
    uint32_t group;    // code * 2 + type digit; just the type digit by name
    uint32_t index;    // position of the entry before the sort
};

// Compares keys as strcmp compares their names: up to a first null byte.
// Where strcmp tells two names apart, that is their order as whole byte
// strings too (a name cut at a null byte inside orders as the whole name
// would). Only two different entries whose names strcmp finds equal (a
// null byte inside, or a name twice) need the whole names: `tied` then
// says so, and the sort starts again with the names' lengths.
struct key_order {
    std::atomic<bool> *tied;
    bool operator()(const sort_key &a, const sort_key &b) const
    {
        if (a.group != b.group)
            return a.group < b.group;
        int c = strcmp(a.name, b.name);
        if (c == 0 && a.index != b.index)
            tied->store(true, std::memory_order_relaxed);
        return c < 0;
    }
};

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


// Sorts `keys` into `out` (same size) on the team's threads: splitters
// from a sample cut the keys into a few buckets per thread, each thread
// counts and then places its share of the keys into the buckets, and the
// threads sort the buckets, each taking the next bucket left. More buckets
// than threads even out the time a bucket takes. The keys are made from the
// entries (key_at(i): the key of entry i) as they are counted and again as
// they are placed, so that only one array of them is ever needed.
template <class KeyAt>
void sample_sort(KeyAt key_at, sort_key *out, size_t n, thread_team &team, key_order key_less)
{
    const size_t parts = static_cast<size_t>(team.parts());
    const size_t buckets = std::min<size_t>(255, parts * 4);
    std::vector<sort_key> sample;
    const size_t per_bucket = 64;
    const size_t samples = std::min(n, buckets * per_bucket);
    sample.reserve(samples);
    for (size_t i = 0; i < samples; ++i)
        sample.push_back(key_at((i * n) / samples + (n / samples) / 2));
    std::sort(sample.begin(), sample.end(), key_less);
    std::vector<sort_key> splitters;
    for (size_t b = 1; b < buckets; ++b)
        splitters.push_back(sample[b * samples / buckets]);

    auto bucket_of = [&](const sort_key &k) {
        return static_cast<size_t>(
            std::upper_bound(splitters.begin(), splitters.end(), k, key_less) - splitters.begin());
    };
    // counts[t * row + b]: keys of thread t's share that go to bucket b;
    // then where the next of them goes. A thread's row is its own, and
    // rows are apart by whole cache lines, so no thread writes into the
    // line of another. (All memory is had before the threads start.)
    const size_t row = (buckets + 7) / 8 * 8;
    std::vector<size_t> counts(parts * row, 0);
    std::vector<uint8_t> bucket(n);
    std::vector<size_t> bucket_start(buckets + 1);
    auto share = [&](size_t t, size_t &begin, size_t &end) {
        begin = t * n / parts;
        end = (t + 1) * n / parts;
    };
    team.run([&](int ti) noexcept {
        size_t t = static_cast<size_t>(ti), begin, end;
        share(t, begin, end);
        size_t *mine = &counts[t * row];
        for (size_t i = begin; i < end; ++i) {
            size_t b = bucket_of(key_at(i));
            bucket[i] = static_cast<uint8_t>(b);
            ++mine[b];
        }
    });
    // Where each thread's keys of each bucket go: bucket by bucket, and
    // within a bucket thread by thread.
    size_t pos = 0;
    for (size_t b = 0; b < buckets; ++b) {
        bucket_start[b] = pos;
        for (size_t t = 0; t < parts; ++t) {
            const size_t count = counts[t * row + b];
            counts[t * row + b] = pos;
            pos += count;
        }
    }
    bucket_start[buckets] = pos;
    team.run([&](int ti) noexcept {
        size_t t = static_cast<size_t>(ti), begin, end;
        share(t, begin, end);
        size_t *next = &counts[t * row];
        for (size_t i = begin; i < end; ++i)
            out[next[bucket[i]]++] = key_at(i);
    });
    std::atomic<size_t> next_bucket{0};
    team.run([&](int) noexcept {
        for (;;) {
            size_t b = next_bucket.fetch_add(1, std::memory_order_relaxed);
            if (b >= buckets)
                return;
            std::sort(out + bucket_start[b], out + bucket_start[b + 1], key_less);
        }
    });
}

// Where the entries of a std::vector lie.
struct array_places {
    list_entry *data;
    list_entry &operator[](size_t i) const { return data[i]; }
    void prefetch_place(size_t) const {}
};

// Where the entries of a store lie, one pointer a position: the moves reach
// them at random, and the table costs less than finding each in the store's
// index. It is made after the keys are given back, so it adds nothing to
// the sort's largest need of memory.
struct store_places {
    list_entry *const *slots;
    list_entry &operator[](size_t i) const { return *slots[i]; }
    void prefetch_place(size_t i) const { __builtin_prefetch(slots + i); }
};

// How far ahead along the permutation an entry is fetched into the cache
// (and, twice as far, where it lies): following a cycle is one dependent
// step after the other, each a miss of the cache without it.
const int FETCH_AHEAD = 8;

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
template <class Places>
void permute_on(const Places &entries, size_t n, const uint32_t *from, thread_team &team)
{
    const int threads = team.parts();
    const size_t stride = std::max<size_t>(16, n / (static_cast<size_t>(threads) * 64));
    const size_t markers = (n + stride - 1) / stride;
    // All memory first: from the first move on nothing may fail.
    std::vector<list_entry> held(markers);
    std::vector<uint8_t> moved(n, 0);  // one byte each: written by several threads
    for (size_t r = 0; r < markers; ++r)
        if (from[r * stride] != r * stride)
            held[r] = std::move(entries[r * stride]);
    team.run([&](int ti) noexcept {
        const size_t t = static_cast<size_t>(ti), parts = static_cast<size_t>(threads);
        for (size_t r = t * markers / parts, end = (t + 1) * markers / parts; r < end; ++r) {
            size_t q = r * stride;
            if (from[q] == q)
                continue;
            // Positions FETCH_AHEAD and twice that many steps ahead; past the
            // marker they run on into another cycle, which costs nothing.
            size_t near = q, far = q;
            for (int k = 0; k < FETCH_AHEAD; ++k)
                near = from[near];
            far = near;
            for (int k = 0; k < FETCH_AHEAD; ++k)
                far = from[far];
            for (;;) {
                entries.prefetch_place(far);
                __builtin_prefetch(&entries[near]);
                far = from[far];
                near = from[near];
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

void put_in_order(std::vector<list_entry> &entries, const uint32_t *from, thread_team &team)
{
    permute_on(array_places{entries.data()}, entries.size(), from, team);
}

void put_in_order(entry_store &entries, const uint32_t *from, thread_team &team)
{
    const size_t n = entries.size();
    std::unique_ptr<list_entry *[]> slots(new list_entry *[n]);
    const size_t parts = static_cast<size_t>(team.parts());
    team.run([&](int ti) noexcept {
        const size_t t = static_cast<size_t>(ti);
        for (size_t i = t * n / parts, end = (t + 1) * n / parts; i < end; ++i)
            slots[i] = &entries[i];
    });
    permute_on(store_places{slots.get()}, n, from, team);
}

// The order with the names' lengths, for names that strcmp cannot tell
// apart (a null byte inside, or a name twice).
template <class Entries>
void sort_with_lengths(Entries &entries, bool by_code)
{
    size_t count = entries.size();
    std::vector<long_key> keys(count);
    for (size_t i = 0; i < count; ++i) {
        const list_entry &e = entries[i];
        keys[i] = long_key{sort_group(e, by_code), static_cast<uint32_t>(i), e.name.data(),
                           e.name.size()};
    }
    std::sort(keys.begin(), keys.end(), long_key_less);
    permute(entries, [&](size_t i) { return static_cast<size_t>(keys[i].index); });
}

// The sort by keys. Memory it cannot get throws std::bad_alloc, always
// before the first entry has moved: every step has all its memory before
// it moves one, and nothing between two steps can fail.
template <class Entries>
void sort_with_keys(Entries &entries, bool by_code, int threads)
{
    size_t count = entries.size();
    threads = std::max(1, std::min(threads, 255));
    const bool threaded = threads > 1 && count >= static_cast<size_t>(threads) * 64;
    auto key_at = [&](size_t i) {
        const list_entry &e = entries[i];
        return sort_key{e.name.c_str(), sort_group(e, by_code), static_cast<uint32_t>(i)};
    };
    // Left unset here: the thread that places a key first touches its place.
    std::unique_ptr<sort_key[]> keys(new sort_key[count]);
    std::atomic<bool> tied{false};
    const key_order key_less{&tied};
    if (!threaded) {
        for (size_t i = 0; i < count; ++i)
            keys[i] = key_at(i);
        std::sort(keys.get(), keys.get() + count, key_less);
        if (tied.load(std::memory_order_relaxed)) {
            keys.reset();
            sort_with_lengths(entries, by_code);
            return;
        }
        permute(entries, [&](size_t i) { return static_cast<size_t>(keys[i].index); });
        return;
    }
    // The threads start once, for every step of the sort.
    thread_team team(threads);
    sample_sort(key_at, keys.get(), count, team, key_less);
    if (tied.load(std::memory_order_relaxed)) {
        keys.reset();
        sort_with_lengths(entries, by_code);
        return;
    }
    std::unique_ptr<uint32_t[]> from(new uint32_t[count]);
    team.run([&](int ti) noexcept {
        const size_t t = static_cast<size_t>(ti), parts = static_cast<size_t>(team.parts());
        for (size_t i = t * count / parts, end = (t + 1) * count / parts; i < end; ++i)
            from[i] = keys[i].index;
    });
    keys.reset();
    put_in_order(entries, from.get(), team);
}

// The records themselves sorted in place: slow, but it needs no memory.
template <class Entries>
void sort_records(Entries &entries, bool by_code)
{
    std::sort(entries.begin(), entries.end(), [by_code](const list_entry &a, const list_entry &b) {
        const uint32_t ga = sort_group(a, by_code), gb = sort_group(b, by_code);
        if (ga != gb)
            return ga < gb;
        return a.name.compare(b.name) < 0;  // unsigned bytes, then the shorter first
    });
}

template <class Entries>
void sort_on(Entries &entries, bool by_code, int threads)
{
    if (entries.size() < 2)
        return;
    // Positions must fit the keys' 32 bits.
    if (entries.size() <= UINT32_MAX) {
        try {
            sort_with_keys(entries, by_code, threads);
            return;
        } catch (const std::bad_alloc &) {
            // No entry has moved: the list is as it was.
        }
    }
    sort_records(entries, by_code);
}

// Below this many entries one thread sorts faster than several start.
const size_t THREADED_SORT_FROM = 50000;

int threads_for(size_t count)
{
    return count >= THREADED_SORT_FROM ? std::min(processors_allowed(), 16) : 1;
}

// A store that still has its scan's layout is put in order directory by
// directory; any other is sorted whole, which moves its entries about, so
// that the layout no longer holds.
void sort_store(entry_store &entries, bool by_code, int threads)
{
    if (store_access::layout(entries) && sort_by_layout(entries, by_code, threads))
        return;
    store_access::forget_layout(entries);
    sort_on(entries, by_code, threads);
}

}  // namespace

void sort_entries_on(entry_store &entries, bool by_code, int threads)
{
    sort_store(entries, by_code, threads);
}

void sort_entries_on(std::vector<list_entry> &entries, bool by_code, int threads)
{
    sort_on(entries, by_code, threads);
}

void sort_entries(entry_store &entries, bool by_code)
{
    sort_store(entries, by_code, threads_for(entries.size()));
}

void sort_entries(std::vector<list_entry> &entries, bool by_code)
{
    sort_on(entries, by_code, threads_for(entries.size()));
}
