// Items the scan cannot compare: Dst directories that cannot be searched, Src
// directories that cannot be opened or searched, and Src renamed away while
// the scan runs. Most run as the unprivileged user (root passes every
// permission check).
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.h"
#include "engine/engine.h"
#include "engine_fixture.h"

namespace {

// A Dst directory that exists but cannot be searched does not make its
// items absent: they are not listed, and they are counted.
TEST(ScanFailures, DstDirectoryNotSearchable)
{
    for (mode_t mode : {mode_t(0), mode_t(0644)}) {
        SCOPED_TRACE(mode);
        reachable_tree r;
        temp_tree &t = r.t;
        t.file("src/top", 1, T);
        t.file("src/locked/same", 4, T);
        t.file("dst/locked/same", 4, T);
        t.file("src/locked/newer", 4, T + 1);
        t.file("dst/locked/newer", 4, T);
        t.file("src/locked/sub/x", 1, T);
        t.dir("dst/locked/sub");
        t.file("src/zlast", 1, T);
        std::vector<std::string> order = t.names("src/locked");
        t.chmod("dst/locked", mode);

        child_report rep;
        std::string skip;
        if (!scan_unprivileged(t, t.path("src"), t.path("dst"), rep, skip))
            GTEST_SKIP() << skip;
        EXPECT_EQ(rep.entries, (std::set<std::string>{"1 top", "1 zlast"}));
        EXPECT_TRUE(rep.failed.empty());
        EXPECT_EQ(rep.not_compared, 3);
        EXPECT_EQ(rep.first, "locked/" + order[0]);
        EXPECT_EQ(rep.items, items_for(NOT_EXAMINED_DST, EACCES, "locked", order));
    }
}

// A Dst whose own path cannot be searched (its parent has mode 000) leaves
// every item of the top uncompared; one that does not exist makes them all
// absent (ScanScope.DstMissingOrNotADirectory).
TEST(ScanFailures, DstParentNotSearchable)
{
    reachable_tree r;
    temp_tree &t = r.t;
    t.file("src/f", 1, T);
    t.file("src/d/g", 1, T);
    t.dir("closed/dst");
    std::vector<std::string> order = t.names("src");
    t.chmod("closed", 0);

    child_report rep;
    std::string skip;
    if (!scan_unprivileged(t, t.path("src"), t.path("closed/dst"), rep, skip))
        GTEST_SKIP() << skip;
    EXPECT_TRUE(rep.entries.empty());
    EXPECT_EQ(rep.not_compared, 2);
    EXPECT_EQ(rep.first, order[0]);
    EXPECT_EQ(rep.items, items_for(NOT_SEARCHED_DST, EACCES, "", order));
}

// A Src directory that cannot be opened shows "opendir failed" and is
// counted; the rest of the report is intact. Src itself counts as ".".
TEST(ScanFailures, SrcDirectoryNotReadable)
{
    for (mode_t mode : {mode_t(0311), mode_t(0)}) {
        SCOPED_TRACE(mode);
        reachable_tree r;
        temp_tree &t = r.t;
        t.file("src/top", 1, T);
        t.file("src/open/x", 1, T);
        t.dir("dst/open");
        t.file("src/locked/inner", 1, T);
        t.dir("dst/locked");
        t.file("src/zlast", 1, T);
        t.chmod("src/locked", mode);

        child_report rep;
        std::string skip;
        if (!scan_unprivileged(t, t.path("src"), t.path("dst"), rep, skip))
            GTEST_SKIP() << skip;
        EXPECT_EQ(rep.entries, (std::set<std::string>{"1 top", "1 open/x", "1 zlast"}));
        EXPECT_EQ(rep.failed, std::vector<std::string>{t.path("src/locked")});
        EXPECT_EQ(rep.not_compared, 1);
        EXPECT_EQ(rep.first, "locked");
        EXPECT_EQ(rep.items, std::vector<std::string>{item_text(NOT_OPENED_SRC_DIR, EACCES, "locked")});

        child_report top;
        ASSERT_TRUE(scan_unprivileged(t, t.path("src/locked"), t.path("dst/locked"), top, skip));
        EXPECT_TRUE(top.entries.empty());
        EXPECT_EQ(top.failed, std::vector<std::string>{t.path("src/locked")});
        EXPECT_EQ(top.not_compared, 1);
        EXPECT_EQ(top.first, ".");
        EXPECT_EQ(top.items, std::vector<std::string>{item_text(NOT_OPENED_SRC_DIR, EACCES, ".")});
    }
}

// A Src directory that can be read but not searched lists its names, but
// none of them can be examined: each is counted.
TEST(ScanFailures, SrcNamesInUnsearchableDirectory)
{
    reachable_tree r;
    temp_tree &t = r.t;
    t.file("src/top", 1, T);
    t.file("src/locked/a", 1, T);
    t.file("src/locked/b", 1, T);
    t.dir("src/locked/c");
    t.dir("dst/locked");
    std::vector<std::string> order = t.names("src/locked");
    t.chmod("src/locked", 0644);

    child_report rep;
    std::string skip;
    if (!scan_unprivileged(t, t.path("src"), t.path("dst"), rep, skip))
        GTEST_SKIP() << skip;
    EXPECT_EQ(rep.entries, (std::set<std::string>{"1 top"}));
    EXPECT_TRUE(rep.failed.empty());
    EXPECT_EQ(rep.not_compared, 3);
    EXPECT_EQ(rep.first, "locked/" + order[0]);
    EXPECT_EQ(rep.items, items_for(NOT_EXAMINED_SRC, EACCES, "locked", order));
}

// Src renamed away after its top was opened: the top is still read through
// its handle, the common subdirectory can no longer be opened and is
// counted, so the report does not look whole.
TEST(ScanFailures, SrcRenamedAwayDuringTheScan)
{
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        temp_tree t;
        t.file("src/top", 1, T);
        t.file("src/sub/f", 1, T);
        t.dir("dst/sub");
        scan_run run;
        scan_reporter rep = recorder(run);
        bool moved = false;
        auto record = rep.checking;
        rep.checking = [&](const std::string &dir) {
            if (!moved)
                moved = rename(t.path("src").c_str(), t.path("gone").c_str()) == 0;
            record(dir);
        };
        scan_options opt{t.path("src"), t.path("dst"), true, false};
        opt.threads = threads;
        run.result = scan_tree(run.list, opt, rep);
        ASSERT_TRUE(moved);
        EXPECT_EQ(run.codes(), (std::map<std::string, int>{{"top", DIFF_FILE_NOT_IN_DST}}));
        EXPECT_EQ(run.notice_texts(OPENDIR_FAILED), std::vector<std::string>{t.path("src/sub")});
        EXPECT_EQ(run.result.not_compared, 1);
        EXPECT_EQ(run.result.first_not_compared, "sub");
        EXPECT_EQ(rename(t.path("gone").c_str(), t.path("src").c_str()), 0);
    }
}

}  // namespace
