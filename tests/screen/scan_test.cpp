// What the scan started by F7 tells the user, and reports it completes despite trouble on the way:
// an unreadable common subdirectory, progress, and the depth limit. The notices that refuse a
// scan or find nothing are in modes_test.cpp (Messages).
#include "fixtures.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {


// Sets "Check All Subdirectories" (the third field of the options) and builds the report.
::testing::AssertionResult scan_all_levels(screen &s) {
    if (!set_subdirs(s))
        return ::testing::AssertionFailure() << "subdirectories not set\n" << s.dump();
    if (!s.keys("F7"))
        return ::testing::AssertionFailure() << s.error();
    return ::testing::AssertionSuccess();
}

// A common subdirectory that cannot be read adds nothing, and the scan goes on with everything
// else, deeper levels included; before the report a notice says what could not be compared,
// and waits for a key that does nothing else.
TEST(Scan, UnreadableCommonSubdirectoryIsCountedAndPassedOver) {
    temp_tree d;
    // Run by root, the program runs as another user, who must reach the trees.
    if (!d.open_to_others())
        GTEST_SKIP() << d.root() << " cannot be reached by other users; set TMPDIR elsewhere";
    const int64_t t = 1600000000;
    d.dir("src");
    d.dir("dst");
    d.write("src/a", "1", t);
    d.dir("src/z6");
    d.dir("src/locked");
    d.dir("dst/locked");
    d.write("src/locked/hidden_away", "1", t);
    d.dir("src/open");
    d.dir("dst/open");
    d.write("src/open/b", "1", t);
    // Level 2 is compared only after every level-1 pair, the unreadable one included.
    d.dir("src/open/deeper");
    d.dir("dst/open/deeper");
    d.write("src/open/deeper/c", "1", t);
    ASSERT_EQ(chmod((d / "src/locked").c_str(), 0), 0);

    run_options o;
    o.unprivileged = true;
    screen s;
    ASSERT_TRUE(s.start({d / "src", d / "dst"}, 24, 80, o)) << s.error() << "\n" << s.dump();
    ASSERT_NE(s.row(2).find("Src: " + (d / "src")), std::string::npos) << s.dump();
    ASSERT_TRUE(scan_all_levels(s));
    EXPECT_EQ(s.row_trimmed(23), " Not compared: 1 item that could not be read, first locked")
        << s.dump();
    // The totals of the scan stand while the notice waits; the pair that could not be opened is
    // not among the directories compared.
    EXPECT_EQ(s.row(8), boxed("3 directories and 7 items compared, 4 differences found")) << s.dump();
    EXPECT_EQ(s.row(1), titled(" Options ", 1)) << s.dump();
    ASSERT_TRUE(s.keys("H"));
    EXPECT_EQ(s.row_trimmed(23), report_prompt) << s.dump();
    EXPECT_EQ(s.row(7), titled(" 4 New Or Different ", 1)) << s.dump();
    EXPECT_EQ(s.row(8), boxed("  6 {z6}"));
    EXPECT_EQ(s.row(9), boxed("  1 a"));
    EXPECT_EQ(s.row(10), boxed("  1 open/b"));
    EXPECT_EQ(s.row(11), boxed("  1 open/deeper/c"));
    EXPECT_EQ(s.row(12), boxed(""));
}

// The counts of the progress line in the main window; false when the row holds none.
struct shown_counts {
    long long dirs = -1, items = -1, differences = -1;
};
bool read_counts(const std::string &row, shown_counts &c) {
    const std::string border = "\xe2\x94\x82";  // U+2502
    if (row.compare(0, border.size(), border) != 0)
        return false;
    char dirs_word[16], items_word[16], diffs_word[16];
    return std::sscanf(row.c_str() + border.size(), "%lld %15s and %lld %15s compared, %lld %15s found",
                       &c.dirs, dirs_word, &c.items, items_word, &c.differences, diffs_word) == 6 &&
           std::string(dirs_word).compare(0, 8, "director") == 0;
}

// A scan slowed down (a large tree on one processor) shows in the main window how far it has
// come: the counts grow while it runs, and the report takes their place. The screen is read
// while the program writes, so a reading may catch a line half rewritten: readings are taken
// until one shows more directories and more items than the first.
TEST(Scan, ProgressCountsGrowInTheMainWindow) {
    temp_tree d;
    screen s;
    ASSERT_TRUE(scan_under_way(s, d));
    ASSERT_TRUE(s.wait_row(8, " compared, ")) << s.dump();
    shown_counts first, later;
    ASSERT_TRUE(read_counts(s.row(8), first)) << s.dump();
    bool grew = false;
    while (!grew && s.wait_row_changed(8, 20000)) {
        if (!read_counts(s.row(8), later))
            break;  // the report is there
        grew = later.dirs > first.dirs && later.items > first.items &&
               later.differences >= first.differences;
    }
    ASSERT_TRUE(grew) << "from " << first.dirs << "/" << first.items << "/" << first.differences
                      << "\n" << s.dump();
    // 201 directories, 60,200 items and 60,000 differences in all.
    EXPECT_LE(later.dirs, 201);
    EXPECT_LE(later.items, 60200);
    EXPECT_LE(later.differences, 60000);
    ASSERT_TRUE(s.wait_row(23, report_prompt, 60000)) << s.dump();
    ASSERT_TRUE(s.settle(60000)) << s.dump();
    EXPECT_EQ(s.row(7), titled(" 60000 New Or Different ", 1)) << s.dump();
    EXPECT_EQ(s.row(8).find(" compared, "), std::string::npos) << s.dump();
    ASSERT_TRUE(s.keys("F12 F12"));
    EXPECT_EQ(s.wait_exit(), 0);
}

// In a tree 17 levels deep, before the report a notice says how many common directories lie
// too deep, and waits for a key; then the report. Which items are compared down to 15
// components below Src the engine test (ScanDepth) proves.
TEST(Scan, DepthLimitIsToldBeforeTheReport) {
    temp_tree d;
    const int64_t t = 1600000000;
    d.dir("src");
    d.dir("dst");
    std::string rel;  // l1/l2/.../l(k-1)
    std::string level14;
    for (int k = 1; k <= 17; ++k) {
        std::string file = (rel.empty() ? "" : rel + "/") + "f" + std::to_string(k);
        d.write("src/" + file, "1", t);
        if (k == 15)
            level14 = rel;
        rel += (rel.empty() ? "" : "/") + std::string("l") + std::to_string(k);
        d.dir("src/" + rel);
        d.dir("dst/" + rel);
    }
    d.dir("src/" + level14 + "/o15");
    d.dir("src/" + level14 + "/o15/below");
    d.dir("src/" + level14 + "/c15");
    d.dir("dst/" + level14 + "/c15");

    // 40 lines give 30 list rows: the whole report at once.
    screen s;
    ASSERT_TRUE(s.start({d / "src", d / "dst"}, 40, 80)) << s.error() << "\n" << s.dump();
    ASSERT_TRUE(scan_all_levels(s));
    // The status line shows what of it fits in 80 columns (the first path is the engine's).
    const std::string notice =
        " Maximum Levels Reached! Not compared: 2 directories below level 15, first " + level14;
    EXPECT_EQ(s.row_trimmed(39), notice.substr(0, 80)) << s.dump();
    // The totals of the whole scan stand meanwhile: Src and its common directories down to
    // level 14 opened (15), a file and a directory in each and o15 and c15 compared (32),
    // f1 to f15 and o15 found.
    EXPECT_EQ(s.row(8), boxed("15 directories and 32 items compared, 16 differences found")) << s.dump();
    ASSERT_TRUE(s.keys("H"));
    EXPECT_EQ(s.row_trimmed(39), report_prompt) << s.dump();
    EXPECT_EQ(s.row(7), titled(" 16 New Or Different ", 1)) << s.dump();
}

// Esc or F12 stops a scan under way: the notice says how far it came and waits for a key, and
// the options come back with nothing listed; F7 compares again from the start.
TEST(Scan, StopKeysStopTheScan) {
    for (const char *stop : {"Esc", "F12"}) {
        SCOPED_TRACE(stop);
        temp_tree d;
        screen s;
        ASSERT_TRUE(scan_under_way(s, d));
        EXPECT_NE(s.row_trimmed(23).find("...  Esc=Stop"), std::string::npos) << s.dump();
        std::string bytes;
        ASSERT_TRUE(screen::key_bytes(stop, bytes));
        s.send(bytes);
        ASSERT_TRUE(s.wait_text("Compare stopped: ", 20000)) << s.dump();
        ASSERT_TRUE(s.settle()) << s.dump();
        long long dirs = -1, items = -1;
        ASSERT_EQ(std::sscanf(s.row_trimmed(23).c_str(),
                              " Compare stopped: %lld directories and %lld items compared", &dirs,
                              &items),
                  2)
            << s.dump();
        EXPECT_LT(items, 60200) << "the scan was over";
        // The counts stand above the notice.
        shown_counts c;
        ASSERT_TRUE(read_counts(s.row(8), c)) << s.dump();
        EXPECT_EQ(c.dirs, dirs);
        EXPECT_EQ(c.items, items);
        ASSERT_TRUE(s.keys("Space")) << s.dump();
        EXPECT_EQ(s.row_trimmed(23), options_prompt) << s.dump();
        EXPECT_EQ(s.row(7), titled("", 1)) << s.dump();
        EXPECT_EQ(s.row(8), boxed("")) << s.dump();
        ASSERT_TRUE(s.keys("F12"));
        EXPECT_EQ(s.wait_exit(), 0);
    }
}

}  // namespace
