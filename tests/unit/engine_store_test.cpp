// The entry list and its store: clearing it, runs of blocks read as one
// list, entry names, the names a scan writes living with the list, and a
// list grown one entry at a time.
#include <sys/stat.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/entries.h"
#include "common/files.h"
#include "engine/compare/pending.h"
#include "engine/engine.h"
#include "engine/store/entry_blocks.h"
#include "engine/store/store_access.h"
#include "engine_fixture.h"

namespace {

// ---------------------------------------------------------------------------
// The list itself.

TEST(EntryList, ClearEmptiesEverything)
{
    entry_list list;
    list.top_index = 3;
    list.cursor_index = 5;
    clear_entries(list);
    EXPECT_EQ(entry_count(list), 0);
    EXPECT_EQ(list.top_index, 0);
    EXPECT_EQ(list.cursor_index, 0);

    temp_tree t;
    t.file("src/a/b/c/f", 1, T);
    t.dir("dst/a/b/c");
    t.file("src/g", 1, T);
    scan_run run;
    run_scan(run, t.path("src"), t.path("dst"), true);
    ASSERT_EQ(run.result.entries, 2);
    ASSERT_EQ(run.queued(3).size(), 1u);
    run.list.top_index = 1;
    run.list.cursor_index = 1;
    clear_entries(run.list);
    EXPECT_TRUE(run.list.entries.empty());
    EXPECT_EQ(pending_of(run.list), nullptr);
    EXPECT_EQ(run.list.top_index, 0);
    EXPECT_EQ(run.list.cursor_index, 0);

    // A second scan into the same list starts from nothing.
    run_scan(run, t.path("src"), t.path("dst"), true);
    EXPECT_EQ(run.result.entries, 2);
    EXPECT_EQ(run.codes(), (std::map<std::string, int>{{"g", DIFF_FILE_NOT_IN_DST},
                                                        {"a/b/c/f", DIFF_FILE_NOT_IN_DST}}));
}

// ---------------------------------------------------------------------------
// The entry store.

// A block holding `n` entries named tag + their number.
std::unique_ptr<entry_block> block_of(const std::string &tag, size_t n)
{
    std::unique_ptr<entry_block> b(new entry_block(n));
    for (size_t i = 0; i < n; ++i)
        b->push(make_entry(tag + std::to_string(i), DIFF_FILE_NOT_IN_DST, S_IFREG));
    return b;
}

// Runs taken from two blocks out of their order, some crossing the
// positions at which the store notes which run holds them (every 64th),
// read back by position and in order; then the list grows, shrinks and is
// replaced like any list.
TEST(EntryStore, RunsOfBlocksReadAsOneList)
{
    std::unique_ptr<entry_block> a = block_of("a", 200), b = block_of("b", 70);
    list_entry *pa = a->data(), *pb = b->data();
    entry_store s;
    store_access::take_block(s, std::move(a));
    store_access::take_block(s, std::move(b));
    const struct {
        list_entry *first;
        size_t count;
    } runs[] = {{pb + 10, 60}, {pa, 1}, {pa + 1, 63}, {pb, 10}, {pa + 64, 136}};
    std::vector<std::string> want;
    for (const auto &r : runs) {
        store_access::append_run(s, r.first, r.count);
        for (size_t i = 0; i < r.count; ++i)
            want.push_back(r.first[i].name.str());
    }
    ASSERT_EQ(s.size(), want.size());
    EXPECT_EQ(names_of(s), want);
    for (size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(s[i].name, want[i]) << i;

    s.push_back(make_entry("after", DIFF_FILE_NOT_IN_DST, S_IFREG));
    want.push_back("after");
    EXPECT_EQ(names_of(s), want);
    EXPECT_EQ(s.back().name, "after");

    s.resize(65);
    want.resize(65);
    EXPECT_EQ(names_of(s), want);
    s.resize(67);
    EXPECT_EQ(s[66].name, "");

    s = {make_entry("x", DIFF_FILE_NOT_IN_DST, S_IFREG), make_entry("y", DIFF_NONE, S_IFDIR)};
    EXPECT_EQ(names_of(s), (std::vector<std::string>{"x", "y"}));
    s.clear();
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.mapped_bytes(), 0u);
}

// Names compare as std::string does (bytes as unsigned, then the shorter
// first, null bytes included); a copy owns its bytes, a move keeps them.
TEST(EntryName, ComparesAndCopiesAsAString)
{
    const std::string names[] = {"", "a", std::string("a\0", 2), std::string("a\0b", 3), "ab",
                                 "a/b", "z", "\xe6\x97\xa5"};
    for (const std::string &x : names)
        for (const std::string &y : names) {
            SCOPED_TRACE(x + " against " + y);
            entry_name a(x), b(y);
            EXPECT_EQ(a < b, x < y);
            EXPECT_EQ(a == b, x == y);
            EXPECT_EQ(a == y, x == y);
            EXPECT_EQ(a.compare(b) < 0, x.compare(y) < 0);
        }
    const char bytes[] = "dir/name";
    entry_name lying = entry_name::lying_at(bytes, 8);
    EXPECT_FALSE(lying.owns_bytes());
    entry_name copy = lying;
    EXPECT_TRUE(copy.owns_bytes());
    EXPECT_NE(copy.data(), bytes);
    EXPECT_EQ(copy, "dir/name");
    entry_name moved = std::move(lying);
    EXPECT_EQ(moved.data(), bytes);
    EXPECT_EQ(std::string("[") + moved + "]", "[dir/name]");
    EXPECT_STREQ(entry_name(std::string("x\0y", 3)).c_str(), "x");
}

// The names a scan writes lie in the list's own memory, on one thread and
// on several: they stay readable while the list is moved or cut, copies of
// entries outlive the list, and a cleared list gives the memory back.
TEST(EntryStore, ScannedNamesLiveWithTheList)
{
    temp_tree t;
    build_shape_differ(t, "n");
    for (int threads : {1, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        scan_run run;
        scan_with(run, t.path("n/src"), t.path("n/dst"), true, false, threads);
        ASSERT_EQ(run.list.entries.size(), 1200u);
        sort_entries(run.list.entries, false);
        const std::vector<std::string> want = names_of(run.list.entries);
        EXPECT_EQ(want[0], "d0/e0/f0");
        EXPECT_GT(run.list.entries.name_bytes(), 0u);
        for (const list_entry &e : run.list.entries)
            ASSERT_FALSE(e.name.owns_bytes()) << e.name;

        std::vector<list_entry> copies(run.list.entries.begin(), run.list.entries.end());
        entry_list moved;
        moved.entries = std::move(run.list.entries);
        run.list.entries.clear();
        EXPECT_EQ(names_of(moved.entries), want);
        moved.entries.resize(100);
        EXPECT_EQ(names_of(moved.entries), std::vector<std::string>(want.begin(), want.begin() + 100));
        moved.entries.clear();
        EXPECT_EQ(moved.entries.mapped_bytes(), 0u);
        EXPECT_EQ(names_of(copies), want);
    }
}

// A list filled one entry at a time spreads over blocks that grow with it.
TEST(EntryStore, GrowsOneEntryAtATime)
{
    entry_store s;
    std::vector<std::string> want;
    for (int i = 0; i < 30000; ++i) {
        want.push_back(std::to_string(i));
        s.push_back(make_entry(want.back(), DIFF_FILE_NOT_IN_DST, S_IFREG));
    }
    EXPECT_EQ(names_of(s), want);
    EXPECT_EQ(s[12345].name, "12345");
    EXPECT_LT(s.mapped_bytes(), 2 * want.size() * sizeof(list_entry) + 65536);
}

}  // namespace
