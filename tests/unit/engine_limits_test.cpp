// Limits of the process and of the trees: an address space too small for
// the workers, the heaps under a limit of it, few descriptors and
// descriptors that run out, large reports, long paths and paths beyond
// PATH_MAX.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/allocator.h"
#include "common/child.h"
#include "common/files.h"
#include "engine/engine.h"
#include "engine_fixture.h"

namespace {

// ---------------------------------------------------------------------------
// Limits of the process that a one-thread scan would not meet: the workers
// give way, and the report is the one-thread scan's. Each scan runs in a
// child process, so that the limit stays there.

// One scan as report_lines gives it, with the depth count and the first
// allocation failure; written without the heap (for a child short of
// memory).
void write_report(int fd, const entry_list &list, const scan_result &r)
{
    for (const list_entry &e : list.entries)
        dprintf(fd, "E%d %s\n", static_cast<int>(e.diff_code), e.name.c_str());
    dprintf(fd, "R%d %s\nD%d %s\nA%d\n", r.not_compared, r.first_not_compared.c_str(), r.too_deep,
            r.first_too_deep.c_str(), static_cast<int>(r.alloc_failed.kind));
}

scan_result scan_quietly(entry_list &list, const temp_tree &t, int threads,
                         const scan_reporter &rep = scan_reporter())
{
    scan_options opt{t.path("src"), t.path("dst"), true, false};
    opt.threads = threads;
    // Every directory of two names or more is compared in slices, so that
    // the limits also meet directories held open for their slices.
    opt.slice_names = 2;
    return scan_tree(list, opt, rep);
}

// Src with `dirs` common directories of two levels, each level with
// `files` files missing in Dst.
void build_wide(temp_tree &t, int dirs, int files)
{
    for (int i = 0; i < dirs; ++i) {
        std::string d = "d" + std::to_string(i);
        t.dir("dst/" + d + "/e");
        for (int k = 0; k < files; ++k) {
            t.file("src/" + d + "/f" + std::to_string(k), 1, T);
            t.file("src/" + d + "/e/g" + std::to_string(k), 1, T);
        }
    }
}

// An address space a little larger than the process has: the workers'
// stacks and blocks do not fit, or not all, while the one-thread scan
// does. At every such size the scan on eight threads gives the one-thread
// scan's report (threads that cannot start, workers that run out and hand
// their pair back, down to the one-thread scan) and does not end the
// process.
TEST(ScanLimits, AddressSpaceTooSmallForTheWorkers)
{
    if (sanitized)
        GTEST_SKIP() << "the sanitizers keep their own address space";
    temp_tree t;
    build_wide(t, 30, 5);
    auto scan_within = [&](long extra_kib, int threads, int &status) {
        return in_child(
            [&](int fd) {
                entry_list list;
                long kib = address_space_kib();
                struct rlimit lim;
                lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(kib + extra_kib) * 1024;
                if (kib < 0 || setrlimit(RLIMIT_AS, &lim) != 0)
                    _exit(3);
                scan_result r = scan_quietly(list, t, threads);
                write_report(fd, list, r);
            },
            status);
    };
    int whole = 0;
    for (long mib = 1; mib <= 40; ++mib) {
        SCOPED_TRACE(std::to_string(mib) + " MiB");
        int one_status, many_status;
        std::string one = scan_within(mib * 1024, 1, one_status);
        if (!exited_well(one_status) || one.find("\nA0\n") == std::string::npos)
            continue;  // the one-thread scan is not whole either
        std::string many = scan_within(mib * 1024, 8, many_status);
        EXPECT_TRUE(exited_well(many_status)) << "status " << many_status;
        EXPECT_EQ(many, one);
        ++whole;
    }
    EXPECT_GT(whole, 30);
}

// The program started under `ulimit -v 500000`: with the allocator tuned,
// the workers share the main heap instead of reserving 64 MiB of address
// space each, so all eight start; once the kept workers are released,
// the scan has left less than half a heap's reserve taken. The test runs
// itself anew under the limit (the heaps are bounded only before the
// process makes any).
TEST(ScanLimits, HeapsBoundedUnderAnAddressSpaceLimit)
{
    if (sanitized)
        GTEST_SKIP() << "the sanitizers keep their own address space";
    if (const char *root = getenv("BRINDEL_LIMITED_TREE")) {
        // Here under the limit.
        tune_allocator();
        const long start = address_space_kib();
        {
            int seen = -1;
            scan_reporter rep;
            rep.max_levels = [&](const std::string &) { seen = scan_workers(); };
            entry_list list;
            scan_options opt{std::string(root) + "src", std::string(root) + "dst", true, false};
            opt.threads = 8;
            scan_result r = scan_tree(list, opt, rep);
            EXPECT_EQ(seen, 8);
            EXPECT_EQ(r.alloc_failed.kind, scan_result::ALLOC_NONE);
            EXPECT_GT(r.entries, 30 * 5 * 2);
        }
        release_kept_workers();
        const long after = address_space_kib();
        EXPECT_LT(after - start, static_cast<long>(ARENA_RESERVE / 2 / 1024))
            << "VmSize " << start << " kB before the scan, " << after << " kB after";
        return;
    }
    temp_tree t;
    build_depth(t, "");
    build_wide(t, 30, 5);
    const ::testing::TestInfo *me = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter =
        std::string("--gtest_filter=") + me->test_suite_name() + "." + me->name();
    int status;
    std::string out = in_child(
        [&](int fd) {
            struct rlimit lim;
            lim.rlim_cur = lim.rlim_max = rlim_t(500000) * 1024;
            if (dup2(fd, 1) < 0 || dup2(fd, 2) < 0 || setrlimit(RLIMIT_AS, &lim) != 0 ||
                setenv("BRINDEL_LIMITED_TREE", t.path("").c_str(), 1) != 0)
                _exit(3);
            char *argv[] = {const_cast<char *>("unit_tests"), const_cast<char *>(filter.c_str()),
                            nullptr};
            execv("/proc/self/exe", argv);
            _exit(4);
        },
        status);
    EXPECT_TRUE(exited_well(status)) << "status " << status << "\n" << out;
}

// Few descriptors: at every limit where the one-thread scan is whole, the
// scan asked for sixteen threads gives the same report, with nothing
// counted as unreadable.
TEST(ScanLimits, FewDescriptorsSameReport)
{
    temp_tree t;
    build_wide(t, 60, 3);
    int status;
    std::string out = in_child(
        [&](int fd) {
            struct rlimit lim;
            if (getrlimit(RLIMIT_NOFILE, &lim) != 0)
                _exit(3);
            for (rlim_t n : {rlim_t(8), rlim_t(12), rlim_t(16), rlim_t(20), rlim_t(32)}) {
                lim.rlim_cur = n;
                if (setrlimit(RLIMIT_NOFILE, &lim) != 0)
                    _exit(4);
                std::string both;
                for (int threads : {1, 16}) {
                    entry_list list;
                    scan_result r = scan_quietly(list, t, threads);
                    for (const list_entry &e : list.entries)
                        both += std::to_string(e.diff_code) + " " + e.name + "\n";
                    both += "R" + std::to_string(r.not_compared) + " " + r.first_not_compared + "\n--\n";
                }
                dprintf(fd, "L%d\n%s", static_cast<int>(n), both.c_str());
            }
        },
        status);
    ASSERT_TRUE(exited_well(status)) << "status " << status;
    int at_20 = 0;
    for (size_t at = 0; (at = out.find('L', at)) != std::string::npos;) {
        size_t nl = out.find('\n', at);
        int limit = atoi(out.c_str() + at + 1);
        size_t mid = out.find("--\n", nl);
        size_t end = out.find("--\n", mid + 3);
        ASSERT_NE(end, std::string::npos) << out;
        std::string one = out.substr(nl + 1, mid - nl - 1);
        std::string many = out.substr(mid + 3, end - mid - 3);
        at = end + 3;
        SCOPED_TRACE("limit " + std::to_string(limit));
        bool whole = one.find("\nR0 \n") != std::string::npos;
        if (limit >= 20) {
            EXPECT_TRUE(whole) << one.substr(one.rfind('R'));
            at_20 += limit == 20;
        }
        if (whole) {
            EXPECT_EQ(many, one);
        }
        EXPECT_EQ(std::count(one.begin(), one.end(), '\n'), 60 * 6 + 1) << one;
    }
    EXPECT_EQ(at_20, 1);
}

// Descriptors taken by someone else after the workers were counted: a
// worker that finds none hands its pair back whole and stops, and the
// report is still the one-thread scan's.
TEST(ScanLimits, DescriptorsRunningOutDuringTheScan)
{
    if (address_sanitized)
        GTEST_SKIP() << "UBSan's checks need descriptors of their own";
    temp_tree t;
    build_wide(t, 60, 3);
    int status;
    std::string out = in_child(
        [&](int fd) {
            struct rlimit lim;
            if (getrlimit(RLIMIT_NOFILE, &lim) != 0)
                _exit(3);
            lim.rlim_cur = 64;
            if (setrlimit(RLIMIT_NOFILE, &lim) != 0)
                _exit(4);
            entry_list one;
            write_report(fd, one, scan_quietly(one, t, 1));
            dprintf(fd, "--\n");
            std::vector<int> taken;
            scan_reporter rep;
            rep.checking = [&](const std::string &) {
                if (!taken.empty())
                    return;
                for (int d; (d = dup(0)) >= 0;)
                    taken.push_back(d);
                for (int i = 0; i < 3 && !taken.empty(); ++i) {
                    close(taken.back());
                    taken.pop_back();
                }
            };
            entry_list many;
            scan_result r = scan_quietly(many, t, 8, rep);
            for (int d : taken)
                close(d);
            write_report(fd, many, r);
            dprintf(fd, "--\ntaken %zu\n", taken.size());
        },
        status);
    ASSERT_TRUE(exited_well(status)) << "status " << status;
    size_t mid = out.find("--\n");
    size_t end = out.find("--\n", mid + 3);
    ASSERT_NE(end, std::string::npos) << out;
    std::string one = out.substr(0, mid), many = out.substr(mid + 3, end - mid - 3);
    EXPECT_NE(one.find("\nR0 \n"), std::string::npos) << one;
    EXPECT_EQ(many, one);
    EXPECT_NE(out.find("taken "), std::string::npos);
    EXPECT_GT(atoi(out.c_str() + out.find("taken ") + 6), 30) << "the descriptors were not taken";
}

// ---------------------------------------------------------------------------
// No limits on the size of a report or the length of a name.

// Also more differences in one common directory than a worker keeps
// together at first, next to others that share its memory.
TEST(ScanLimits, MoreThanTenThousandDifferences)
{
    temp_tree t;
    std::vector<std::string> names;
    auto add = [&](const std::string &dir, int count) {
        for (int i = 0; i < count; ++i) {
            names.push_back((dir.empty() ? "" : dir + "/") + "f" + std::to_string(i));
            t.file("src/" + names.back(), 1, T);
        }
        t.dir(dir.empty() ? "dst" : "dst/" + dir);
    };
    add("", 10050);
    for (const char *dir : {"a", "b", "c", "d"})
        add(dir, 3000);
    add("big", 21000);
    const size_t n = names.size();
    scan_run run;
    run_scan(run, t.path("src"), t.path("dst"), true);
    EXPECT_EQ(run.result.entries, static_cast<int>(n));
    std::map<std::string, int> codes = run.codes();
    ASSERT_EQ(codes.size(), n);
    for (const std::string &name : names)
        EXPECT_EQ(codes.count(name), 1u) << name;

    sort_entries(run.list.entries, true);
    ASSERT_EQ(run.list.entries.size(), n);
    for (size_t i = 1; i < run.list.entries.size(); ++i)
        ASSERT_LT(run.list.entries[i - 1].name, run.list.entries[i].name) << i;
}

TEST(ScanLimits, LongRelativePathsReportedWhole)
{
    temp_tree t;
    std::string rel = std::string(120, 'a') + "/" + std::string(120, 'b') + "/" +
                      std::string(120, 'c');
    t.dir("dst/" + rel);
    std::string leaf(255, 'n');  // the longest name a directory can hold
    t.file("src/" + rel + "/" + leaf, 3, T + 1);
    t.file("dst/" + rel + "/" + leaf, 3, T);
    t.dir("src/" + rel + "/" + std::string(200, 'm'));

    scan_run run;
    run_scan(run, t.path("src"), t.path("dst"), true);
    std::string file_rel = rel + "/" + leaf;
    ASSERT_GT(file_rel.size(), 259u);
    EXPECT_EQ(run.codes(), (std::map<std::string, int>{
                               {file_rel, DIFF_OLDER_IN_DST},
                               {rel + "/" + std::string(200, 'm'), DIFF_DIR_NOT_IN_DST}}));
}

// Full paths longer than PATH_MAX, on either side and past twice that
// length, are compared like any other: nothing that is in Dst is reported
// missing, and every pair is opened.
TEST(ScanLimits, PathsBeyondPathMax)
{
    const std::string part(250, 'p');
    for (int prefix_parts : {3, 20}) {
        SCOPED_TRACE(prefix_parts);
        temp_tree t;
        std::string far;
        for (int i = 0; i < prefix_parts; ++i)
            far += part + "/";
        far += "far";
        std::vector<std::string> pairs;
        std::string rel;
        for (int i = 0; i < 14; ++i) {
            rel += (i ? "/" : "") + part + std::to_string(i);
            pairs.push_back(rel);
        }
        std::map<std::string, int> near_first, far_first;
        for (const std::string &p : pairs) {
            t.file("near/" + p + "/same", 4, T);
            t.file(far + "/" + p + "/same", 4, T);
            t.file("near/" + p + "/newer", 4, T + 1);
            t.file(far + "/" + p + "/newer", 4, T);
            near_first[p + "/newer"] = DIFF_OLDER_IN_DST;
            far_first[p + "/newer"] = DIFF_NEWER_IN_DST;
        }
        ASSERT_LT(t.path("near/" + pairs.back()).size(), size_t(PATH_MAX));
        ASSERT_GT(t.path(far + "/" + pairs.back()).size(), size_t(PATH_MAX));

        scan_run run;
        run_scan(run, t.path("near"), t.path(far), true);
        EXPECT_EQ(run.codes(), near_first);
        EXPECT_TRUE(run.notice_texts(OPENDIR_FAILED).empty());

        scan_run back;
        run_scan(back, t.path(far), t.path("near"), true);
        EXPECT_EQ(back.codes(), far_first);
        EXPECT_TRUE(back.notice_texts(OPENDIR_FAILED).empty());
    }
}

// A pair whose full path is one below, at, or one above PATH_MAX.
TEST(ScanLimits, PathLengthsAroundPathMax)
{
    for (size_t len : {size_t(PATH_MAX) - 1, size_t(PATH_MAX), size_t(PATH_MAX) + 1}) {
        SCOPED_TRACE(len);
        temp_tree t;
        std::string far = rel_of_length(t, len - 2);  // its pair "e" has length len
        t.file("near/e/same", 4, T);
        t.file(far + "/e/same", 4, T);
        t.file("near/e/newer", 4, T + 1);
        t.file(far + "/e/newer", 4, T);
        ASSERT_EQ(t.path(far + "/e").size(), len);

        scan_run run;
        run_scan(run, t.path("near"), t.path(far), true);
        EXPECT_EQ(run.codes(), (std::map<std::string, int>{{"e/newer", DIFF_OLDER_IN_DST}}));

        scan_run back;
        run_scan(back, t.path(far), t.path("near"), true);
        EXPECT_EQ(back.codes(), (std::map<std::string, int>{{"e/newer", DIFF_NEWER_IN_DST}}));
        EXPECT_TRUE(back.notice_texts(OPENDIR_FAILED).empty());
    }
}

}  // namespace
