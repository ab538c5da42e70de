// Reading each Dst directory before its names are looked up: when the scan decides to, and the
// same report with and without it, on a local tree, on a case-insensitive FUSE mount (where
// README is found as readme by name) and where the Dst directory can be searched but not read.
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "common/casefold_mount.h"
#include "common/files.h"
#include "engine/compare/fs_kind.h"
#include "engine/compare/pair.h"
#include "engine/engine.h"
#include "engine_fixture.h"

namespace {

scan_options::dst_read_mode decided(const std::string &src, const std::string &dst,
                                    scan_options::dst_read_mode asked)
{
    scan_options opt;
    opt.src_dir = src;
    opt.dst_dir = dst;
    opt.dst_read = asked;
    return with_dst_read_decided(opt).dst_read;
}

// Src and Dst of one tree, with a difference of every kind that a lookup decides. With `fold`
// Dst's names are in small letters where Src's are not, for a case-insensitive Dst to find.
void build_pair(const tree_at &src, const tree_at &dst, bool fold)
{
    auto d = [fold](std::string name) {
        if (fold)
            for (char &c : name)
                c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        return name;
    };
    src.file("README", 3, T);
    dst.file(d("README"), 3, T);
    src.file("NOTES", 3, T + 5);
    dst.file(d("NOTES"), 3, T);
    src.file("only_src", 1, T);
    src.dir("Sub");
    dst.dir(d("Sub"));
    src.file("Sub/A", 2, T);
    dst.file(d("Sub/A"), 4, T);
    src.dir("Sub/New");
    src.symlink("link", "README");
    dst.file("link", 3, T - 5);
    for (int i = 0; i < 30; ++i) {
        src.file("Sub/f" + std::to_string(i), 1, T + i % 2);
        dst.file(d("Sub/f" + std::to_string(i)), 1, T);
    }
}

scan_run &scan_as(scan_run &run, const std::string &src, const std::string &dst,
                  scan_options::dst_read_mode mode, int threads)
{
    scan_with(run, src, dst, true, false, threads, scan_options().slice_names,
              scan_options().layout_min_entries, mode);
    return run;
}

// Every way of reading Dst, on one and on four threads, gives the report of lookups alone.
void expect_reports_alike(const std::string &src, const std::string &dst)
{
    scan_run plain;
    scan_as(plain, src, dst, scan_options::DST_LOOKUP_ONLY, 1);
    for (scan_options::dst_read_mode mode :
         {scan_options::DST_READ_FIRST, scan_options::DST_READ_AUTO}) {
        for (int threads : {1, 4}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + ", threads " + std::to_string(threads));
            scan_run ahead;
            expect_same_report(plain, scan_as(ahead, src, dst, mode, threads));
        }
    }
}

TEST(ReadAhead, DecidedByTheFileSystems)
{
    temp_tree t;
    t.dir("a");
    t.dir("b");
    if (fs_kind_of_path(t.root()) == fs_kind::local) {
        EXPECT_EQ(decided(t / "a", t / "b", scan_options::DST_READ_AUTO),
                  scan_options::DST_LOOKUP_ONLY);
    }
    // Asked for in so many words, either way is kept.
    EXPECT_EQ(decided(t / "a", t / "b", scan_options::DST_READ_FIRST),
              scan_options::DST_READ_FIRST);

    casefold_mount m;
    if (m.path().empty())
        GTEST_SKIP() << m.why();
    ASSERT_EQ(fs_kind_of_path(m.path()), fs_kind::remote);
    EXPECT_EQ(decided(t / "a", m.path(), scan_options::DST_READ_AUTO),
              scan_options::DST_READ_FIRST);
    EXPECT_EQ(decided(m.path(), t / "b", scan_options::DST_READ_AUTO),
              scan_options::DST_READ_FIRST);
    EXPECT_EQ(decided(t / "a", m.path(), scan_options::DST_LOOKUP_ONLY),
              scan_options::DST_LOOKUP_ONLY);
}

TEST(ReadAhead, SameReportOnALocalTree)
{
    temp_tree t;
    ASSERT_TRUE(t.dir("src") && t.dir("dst"));
    build_pair(tree_at(t / "src"), tree_at(t / "dst"), false);
    expect_reports_alike(t / "src", t / "dst");
}

TEST(ReadAhead, SameReportOnACaseInsensitiveMount)
{
    casefold_mount m;
    if (m.path().empty())
        GTEST_SKIP() << m.why();
    temp_tree t;
    ASSERT_TRUE(t.dir("src"));
    build_pair(tree_at(t / "src"), tree_at(m.backing()), true);
    expect_reports_alike(t / "src", m.path());

    // The counterparts were found by their names in another case.
    scan_run run;
    scan_as(run, t / "src", m.path(), scan_options::DST_READ_AUTO, 4);
    EXPECT_EQ(run.codes(), (std::map<std::string, int>{{"NOTES", DIFF_OLDER_IN_DST},
                                                       {"Sub/A", DIFF_LARGER_IN_DST},
                                                       {"Sub/New", DIFF_DIR_NOT_IN_DST},
                                                       {"Sub/f1", DIFF_OLDER_IN_DST},
                                                       {"Sub/f11", DIFF_OLDER_IN_DST},
                                                       {"Sub/f13", DIFF_OLDER_IN_DST},
                                                       {"Sub/f15", DIFF_OLDER_IN_DST},
                                                       {"Sub/f17", DIFF_OLDER_IN_DST},
                                                       {"Sub/f19", DIFF_OLDER_IN_DST},
                                                       {"Sub/f21", DIFF_OLDER_IN_DST},
                                                       {"Sub/f23", DIFF_OLDER_IN_DST},
                                                       {"Sub/f25", DIFF_OLDER_IN_DST},
                                                       {"Sub/f27", DIFF_OLDER_IN_DST},
                                                       {"Sub/f29", DIFF_OLDER_IN_DST},
                                                       {"Sub/f3", DIFF_OLDER_IN_DST},
                                                       {"Sub/f5", DIFF_OLDER_IN_DST},
                                                       {"Sub/f7", DIFF_OLDER_IN_DST},
                                                       {"Sub/f9", DIFF_OLDER_IN_DST},
                                                       {"link", DIFF_OLDER_IN_DST},
                                                       {"only_src", DIFF_FILE_NOT_IN_DST}}));
}

// A Dst directory that may be searched but not read: the read ahead fails and every name is
// still found by its lookup.
TEST(ReadAhead, UnreadableDstDirectoryFoundByLookups)
{
    temp_tree t;
    ASSERT_TRUE(t.dir("src") && t.dir("dst"));
    build_pair(tree_at(t / "src"), tree_at(t / "dst"), false);
    ASSERT_TRUE(t.chmod("dst/Sub", 0311));
    std::string skip;
    auto lines = [&](scan_options::dst_read_mode mode) {
        return run_unprivileged(t, [&]() {
            scan_run run;
            return report_lines(scan_as(run, t / "src", t / "dst", mode, 1));
        }, skip);
    };
    const std::string plain = lines(scan_options::DST_LOOKUP_ONLY);
    if (!skip.empty())
        GTEST_SKIP() << skip;
    EXPECT_NE(plain.find("E" + std::to_string(DIFF_LARGER_IN_DST) + " Sub/A\n"),
              std::string::npos)
        << plain;
    EXPECT_EQ(lines(scan_options::DST_READ_FIRST), plain);
}

}  // namespace
