// The two display orders: by name and by code, names with a null byte, a
// scanned list sorted directory by directory against the sort of the whole
// list, sorting without memory for keys, and random lists on any number of
// threads.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/child.h"
#include "common/entries.h"
#include "common/files.h"
#include "engine/engine.h"
#include "engine/store/entry_blocks.h"
#include "engine/store/sort_threads.h"
#include "engine/store/store_access.h"
#include "engine_fixture.h"

namespace {

// The order defined by text keys: "<code><type digit><name>" by code,
// "<type digit><name>" by name, compared as unsigned bytes.
std::vector<std::string> reference_order(const std::vector<list_entry> &v, bool by_code)
{
    std::vector<std::pair<std::string, std::string>> keyed;
    for (const list_entry &e : v) {
        std::string key = (by_code ? std::to_string(e.diff_code) : std::string()) +
                          (S_ISDIR(e.src_stat.mode) ? "0" : "1") + e.name;
        keyed.emplace_back(key, e.name);
    }
    std::sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) {
        return strcmp(a.first.c_str(), b.first.c_str()) < 0;
    });
    std::vector<std::string> n;
    for (const auto &k : keyed)
        n.push_back(k.second);
    return n;
}

TEST(SortEntries, ByNameAndByCode)
{
    const std::vector<list_entry> input = {
        make_entry("a0", DIFF_FILE_NOT_IN_DST, S_IFREG),
        make_entry("aa", DIFF_FILE_NOT_IN_DST, S_IFREG),
        make_entry("a/b", DIFF_OLDER_IN_DST, S_IFREG),
        make_entry("zz", DIFF_DIR_NOT_IN_DST, S_IFDIR),
        make_entry("a.txt", DIFF_NEWER_IN_DST, S_IFREG),
        make_entry("B", DIFF_SMALLER_IN_DST, S_IFREG),
        make_entry("a-b", DIFF_LARGER_IN_DST, S_IFREG),
        make_entry("dirfile", DIFF_OLDER_IN_DST, S_IFDIR),
        make_entry("\xc3\xa9t\xc3\xa9", DIFF_FILE_NOT_IN_DST, S_IFREG),
        make_entry("Z", DIFF_FILE_NOT_IN_DST, S_IFREG),
        make_entry("b", DIFF_OLDER_IN_DST, S_IFREG),
        make_entry("m", DIFF_DIR_NOT_IN_DST, S_IFDIR),
        make_entry("a/fifo", DIFF_OLDER_IN_DST, S_IFIFO),  // sorts with the files
    };

    std::vector<list_entry> v = input;
    sort_entries(v, false);
    EXPECT_EQ(names_of(v), (std::vector<std::string>{"dirfile", "m", "zz", "B", "Z", "a-b",
                                                     "a.txt", "a/b", "a/fifo", "a0", "aa", "b",
                                                     "\xc3\xa9t\xc3\xa9"}));

    sort_entries(v, true);
    EXPECT_EQ(names_of(v), (std::vector<std::string>{"Z", "a0", "aa", "\xc3\xa9t\xc3\xa9",
                                                     "dirfile", "a/b", "a/fifo", "b", "a.txt", "B",
                                                     "a-b", "m", "zz"}));

    // Back by name gives the first order again, whatever the order before.
    sort_entries(v, false);
    std::vector<list_entry> again = input;
    sort_entries(again, false);
    EXPECT_EQ(names_of(v), names_of(again));
}

// A name with a null byte inside (no file has one) is still ordered by all
// its bytes.
TEST(SortEntries, NameWithANullByte)
{
    const std::string nul_b("a\0b", 3), nul_a("a\0a", 3);
    std::vector<list_entry> nul = {make_entry(nul_b, DIFF_FILE_NOT_IN_DST, S_IFREG),
                                   make_entry("a", DIFF_FILE_NOT_IN_DST, S_IFREG),
                                   make_entry(nul_a, DIFF_FILE_NOT_IN_DST, S_IFREG)};
    sort_entries(nul, false);
    EXPECT_EQ(names_of(nul), (std::vector<std::string>{"a", nul_a, nul_b}));

    // Among many, sorted on several threads: some names are told apart
    // before their null byte, two only after it.
    std::vector<list_entry> many;
    for (int i = 0; i < 6000; ++i) {
        std::string name = "n" + std::to_string(i);
        if (i % 1000 == 7)
            name += std::string("\0", 1) + "x";
        many.push_back(make_entry(name, DIFF_FILE_NOT_IN_DST, S_IFREG));
    }
    many.push_back(make_entry(std::string("n7\0w", 4), DIFF_FILE_NOT_IN_DST, S_IFREG));
    std::vector<std::string> want = names_of(many);
    std::sort(want.begin(), want.end());  // all bytes, as unsigned, then the length
    // Shuffled, but with the two tied under strcmp in the wrong order, so
    // that a sort that left them as it found them would be seen.
    std::shuffle(many.begin(), many.end(), std::mt19937(7));
    auto w = std::find_if(many.begin(), many.end(),
                          [](const list_entry &e) { return e.name == std::string("n7\0w", 4); });
    auto x = std::find_if(many.begin(), many.end(),
                          [](const list_entry &e) { return e.name == std::string("n7\0x", 4); });
    if (w < x)
        std::iter_swap(w, x);
    sort_entries_on(many, false, 8);
    EXPECT_EQ(names_of(many), want);
}

// The entries of `v` in a store, copied in pieces of random length into
// blocks taken in turn, so that the store is many runs over several blocks.
void fill_store(entry_store &store, const std::vector<list_entry> &v, std::mt19937 &rng)
{
    store.clear();
    std::vector<std::unique_ptr<entry_block>> blocks;
    for (int b = 0; b < 3; ++b)
        blocks.emplace_back(new entry_block(v.size() + 1));
    std::vector<std::pair<list_entry *, size_t>> runs;
    for (size_t i = 0; i < v.size();) {
        entry_block &b = *blocks[rng() % blocks.size()];
        const size_t n = std::min(v.size() - i, 1 + static_cast<size_t>(rng() % 100));
        runs.emplace_back(b.data() + b.size(), n);
        for (size_t k = 0; k < n; ++k)
            b.push(list_entry(v[i + k]));
        i += n;
    }
    for (std::unique_ptr<entry_block> &b : blocks)
        store_access::take_block(store, std::move(b));
    for (const auto &r : runs)
        store_access::append_run(store, r.first, r.second);
}

// A scan's list is put in order directory by directory, and that must be
// the order of the sort of the whole list: names that sort around "/" at
// every level (a file beside a subdirectory whose name it begins, bytes
// below and above "/", high bytes), directories first, and the same again
// by code, a slice of a large directory included.
TEST(SortEntries, ScannedListsInTheOrderOfTheWholeSort)
{
    temp_tree t;
    // Subdirectories whose names begin alike, so that some sort before a
    // shorter name and some after it.
    const std::vector<std::string> levels = {"",     "a/",    "a-/",   "a0/",  "ab/",
                                             "a/a/", "a/ab/", "a/a-/", "a/a/a/"};
    const std::vector<std::string> names = {"a",  "a-b", "a.b",     "a0",   "a b",
                                            "A",  "ab",  "\xc3\xa9", "\xff", "z"};
    size_t expected = 3000;  // the large directory's, compared in slices
    for (const std::string &p : levels) {
        t.dir("dst/" + p);
        for (const std::string &n : names) {
            const bool subdir = std::find(levels.begin(), levels.end(), p + n + "/") != levels.end();
            if (!subdir)
                expected += t.file("src/" + p + n, 1, T) ? 1 : 0;
        }
        ++expected;
        t.dir("src/" + p + "dnew");        // a directory missing in Dst (code 6)
        t.file("dst/" + p + "z", 1, T - 10);  // older in Dst (code 2)
        t.file("dst/" + p + "a.b", 2, T);     // larger in Dst (code 5)
    }
    for (int i = 0; i < 3000; ++i)
        t.file("src/ab/many-" + std::to_string(i * 7919 % 3000), 1, T);
    for (int threads : {1, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        scan_run run;
        scan_with(run, t.path("src"), t.path("dst"), true, false, threads, 500, 0);
        ASSERT_NE(store_access::layout(run.list.entries), nullptr);
        std::vector<list_entry> whole(run.list.entries.begin(), run.list.entries.end());
        ASSERT_EQ(whole.size(), expected);
        for (bool by_code : {false, true, false}) {
            sort_entries(whole, by_code);
            sort_entries_on(run.list.entries, by_code, threads);
            EXPECT_EQ(names_of(run.list.entries), names_of(whole)) << by_code;
            EXPECT_NE(store_access::layout(run.list.entries), nullptr);
        }
    }
}

// With no memory left for its keys a sort still puts the list in order (it
// sorts the records themselves), a vector and a store alike, on one thread
// and on several, and by code too.
TEST(SortEntries, InOrderWithoutMemoryForKeys)
{
    if (sanitized)
        GTEST_SKIP() << "the sanitizers keep their own address space";
    std::mt19937 rng(99);
    std::vector<list_entry> input;
    input.reserve(120000);
    for (int i = 0; i < 120000; ++i) {
        std::string name = std::to_string(rng() % 1000) + "/f" + std::to_string(i);
        input.push_back(make_entry(name, static_cast<diff_code>(1 + rng() % 6),
                                   i % 7 == 0 ? S_IFDIR : S_IFREG));
    }
    for (bool by_code : {false, true}) {
        for (int threads : {1, 16}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, by code " + std::to_string(by_code));
            int status;
            std::string out = in_child(
                [&](int fd) {
                    std::vector<list_entry> v = input;
                    entry_store store;
                    for (const list_entry &e : input)
                        store.push_back(e);
                    struct rlimit lim;
                    if (getrlimit(RLIMIT_AS, &lim) != 0)
                        _exit(3);
                    const rlim_t was = lim.rlim_cur;
                    lim.rlim_cur = static_cast<rlim_t>(address_space_kib() + 256) * 1024;
                    if (setrlimit(RLIMIT_AS, &lim) != 0)
                        _exit(3);
                    // What memory is left, free in the heap or not yet mapped, is
                    // taken (each piece holds the one before it), so that not even
                    // a small array can be had while the lists are sorted.
                    void *hoard = nullptr;
                    for (size_t piece : {size_t(1) << 16, size_t(1) << 10, size_t(64)})
                        while (void *p = malloc(piece)) {
                            *static_cast<void **>(p) = hoard;
                            hoard = p;
                        }
                    sort_entries_on(v, by_code, threads);
                    sort_entries_on(store, by_code, threads);
                    while (hoard) {
                        void *before = *static_cast<void **>(hoard);
                        free(hoard);
                        hoard = before;
                    }
                    lim.rlim_cur = was;
                    if (setrlimit(RLIMIT_AS, &lim) != 0)
                        _exit(3);
                    const std::string verdict =
                        std::string(names_of(v) == reference_order(input, by_code) ? "vector ok" : "vector out of order") +
                        (names_of(store) == names_of(v) ? ", store ok" : ", store out of order");
                    ssize_t ignored = write(fd, verdict.data(), verdict.size());
                    (void)ignored;
                },
                status);
            ASSERT_TRUE(exited_well(status)) << "status " << status;
            EXPECT_EQ(out, "vector ok, store ok");
        }
    }
}

TEST(SortEntries, MatchesKeyOrderOnRandomLists)
{
    const std::string alphabet = "aAbZz09.-_/ \x7f\x80\xc3\xff";
    const mode_t types[] = {S_IFDIR, S_IFREG, S_IFREG, S_IFIFO, S_IFSOCK, S_IFCHR};
    std::mt19937 rng(12345);
    for (int round = 0; round < 20; ++round) {
        std::set<std::string> names;
        // The first two rounds sort an empty list and a single entry, the
        // next three lists long enough to be sorted on many threads.
        size_t n = round < 2 ? static_cast<size_t>(round)
                   : round < 5 ? 3000 + rng() % 2000 : 1 + rng() % 400;
        while (names.size() < n) {
            std::string s;
            size_t len = rng() % 5 == 0 ? 20 + rng() % 40 : 1 + rng() % 6;
            for (size_t i = 0; i < len; ++i)
                s += alphabet[rng() % alphabet.size()];
            names.insert(s);
        }
        // Each record carries its own number, to see that it moves whole.
        std::vector<list_entry> v;
        std::map<std::string, int64_t> number;
        for (const std::string &s : names) {
            v.push_back(make_entry(s, static_cast<diff_code>(1 + rng() % 6), types[rng() % 6]));
            v.back().src_stat.size = v.back().dst_stat.mtime = static_cast<int64_t>(v.size());
            v.back().selected = static_cast<uint8_t>(v.size() % 2);
            number[s] = static_cast<int64_t>(v.size());
        }
        // One long list is only stirred (many short cycles and entries that
        // stay, cut across the threads' shares of the moves), the others
        // shuffled whole (a few long cycles).
        if (round == 3) {
            for (size_t i = 0; i + 1 < v.size(); i += 1 + rng() % 3)
                std::swap(v[i], v[i + 1 + rng() % std::min<size_t>(v.size() - i - 1, 40)]);
        } else {
            std::shuffle(v.begin(), v.end(), rng);
        }
        for (bool by_code : {false, true}) {
            for (int threads : {0, 1, 2, 5, 16}) {
                SCOPED_TRACE(std::to_string(round * 2 + by_code) + " on " +
                             std::to_string(threads) + " threads");
                std::vector<list_entry> w = v;
                entry_store store;
                fill_store(store, v, rng);
                if (threads == 0) {
                    sort_entries(w, by_code);
                    sort_entries(store, by_code);
                } else {
                    sort_entries_on(w, by_code, threads);
                    sort_entries_on(store, by_code, threads);
                }
                EXPECT_EQ(names_of(w), reference_order(v, by_code));
                EXPECT_EQ(names_of(store), names_of(w));
                for (const list_entry &e : w) {
                    ASSERT_EQ(e.src_stat.size, number[e.name.str()]) << e.name;
                    ASSERT_EQ(e.dst_stat.mtime, number[e.name.str()]) << e.name;
                    ASSERT_EQ(e.selected, number[e.name.str()] % 2) << e.name;
                }
                for (const list_entry &e : store)
                    ASSERT_EQ(e.src_stat.size, number[e.name.str()]) << e.name;
            }
        }
    }
}

}  // namespace
