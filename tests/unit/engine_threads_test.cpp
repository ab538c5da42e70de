// The scan's threads: how many there are, those kept between scans and
// released, the pace of "Checking" and the thread it comes on, trees that
// change while the workers read them, a notice that throws, and the signals
// the workers block.
#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.h"
#include "engine/engine.h"
#include "engine_fixture.h"

namespace {

// The value of `field` (with its line's end) in a thread's status file.
std::string status_value(const std::string &file, const char *field)
{
    std::string value;
    FILE *f = fopen(file.c_str(), "r");
    char line[256];
    while (f && fgets(line, sizeof line, f))
        if (strncmp(line, field, strlen(field)) == 0)
            value = line + strlen(field);
    if (f)
        fclose(f);
    return value;
}

// The value of `field` in /proc/.../status of the calling thread.
std::string own_status(const char *field)
{
    return status_value("/proc/thread-self/status", field);
}

// The value of `field` in /proc/.../status of every thread of this process
// that the scan started (its workers are called "brindel-scan").
std::vector<std::string> worker_status(const char *field)
{
    std::vector<std::string> values;
    ::DIR *d = opendir("/proc/self/task");
    if (!d)
        return values;
    while (const struct dirent *de = readdir(d)) {
        if (de->d_name[0] == '.')
            continue;
        const std::string status = "/proc/self/task/" + std::string(de->d_name) + "/status";
        if (status_value(status, "Name:") == "\tbrindel-scan\n")
            values.push_back(status_value(status, field));
    }
    closedir(d);
    return values;
}

// Threads of this process that the scan keeps: its workers, and those waiting
// for the next scan ("brindel-idle").
int kept_threads() { return threads_called({"brindel-scan", "brindel-idle"}); }

// The names of this process's threads, for a failure's message.
std::string thread_names()
{
    std::string names;
    for (const std::string &comm : thread_comms())
        names += comm + "\n";
    return names;
}

// Threads of this process.
int process_threads()
{
    int n = 0;
    ::DIR *d = opendir("/proc/self/task");
    if (!d)
        return -1;
    while (const struct dirent *de = readdir(d))
        n += de->d_name[0] != '.';
    closedir(d);
    return n;
}

// Waits until `holds` does, at most ten seconds; whether it does.
template <class Holds>
bool comes_true(Holds holds)
{
    for (int i = 0; i < 10000; ++i) {
        if (holds())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return holds();
}

// Threads 0 uses one worker per processor the scan may run on, at most 16,
// and no worker at all on one processor; an explicit count is used as it
// is. The workers are counted while "Maximum Levels Reached!" is given, in
// the middle of the scan.
TEST(ScanThreads, WorkerCountFollowsTheProcessors)
{
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    const int procs = CPU_COUNT(&all);
    auto first = [&](int n) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < n; ++c)
            if (CPU_ISSET(c, &all)) {
                CPU_SET(c, &set);
                ++taken;
            }
        return set;
    };
    temp_tree t;
    build_depth(t, "");
    struct row {
        int processors;
        int threads;
        int workers;
    };
    std::vector<row> rows = {{1, 0, 0}, {1, 3, 3}, {procs, 0, std::min(procs, 16)},
                             {procs, 1, 0}};
    if (procs >= 2)
        rows.push_back({2, 0, 2});
    for (const row &r : rows) {
        SCOPED_TRACE(std::to_string(r.processors) + " processors, threads " +
                     std::to_string(r.threads));
        // The workers of the scan before go back to waiting for the next
        // one as soon as they wake (and are called so then).
        for (int i = 0; i < 10000 && scan_workers() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(scan_workers(), 0);
        cpu_set_t set = first(r.processors);
        ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
        std::vector<int> seen;
        std::vector<std::string> cpus;  // of the workers
        std::string mine;               // of this thread
        scan_reporter rep;
        rep.max_levels = [&](const std::string &) {
            seen.push_back(scan_workers());
            cpus = worker_status("Cpus_allowed_list:");
            mine = own_status("Cpus_allowed_list:");
        };
        entry_list list;
        scan_options opt{t.path("src"), t.path("dst"), true, false};
        opt.threads = r.threads;
        scan_tree(list, opt, rep);
        ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
        EXPECT_EQ(seen, std::vector<int>(2, r.workers));
        // Workers kept from a scan before run where this one may.
        std::set<std::string> allowed(cpus.begin(), cpus.end());
        if (r.workers > 0) {
            EXPECT_EQ(allowed, std::set<std::string>{mine});
        }
    }
}

// Scans one after the other with eight workers: each takes the workers of
// the scan before, also those still on their way back to waiting, so the
// process keeps no more threads than one scan asks for. Every scan gives
// the whole report (a worker handed to a thread not yet back still runs).
TEST(ScanThreads, KeptWorkersStayAsManyAsAsked)
{
    temp_tree t;
    for (int i = 0; i < 12; ++i) {
        t.file("src/d" + std::to_string(i) + "/f", 1, T);
        t.dir("dst/d" + std::to_string(i));
    }
    // The threads there are once one scan has run and its workers ended
    // (a sanitizer starts a thread of its own with the first thread).
    {
        scan_run first;
        scan_with(first, t.path("src"), t.path("dst"), true, false, 8);
    }
    release_kept_workers();
    ASSERT_TRUE(comes_true([&] { return kept_threads() == 0; }));
    const int before = process_threads();
    int whole = 0;
    for (int i = 0; i < 400; ++i) {
        scan_run run;
        scan_with(run, t.path("src"), t.path("dst"), true, false, 8);
        whole += entry_count(run.list) == 12;
    }
    EXPECT_EQ(whole, 400);
    EXPECT_TRUE(comes_true([&] { return process_threads() <= before + 8; }));
    EXPECT_LE(process_threads(), before + 8) << before << " threads before the scans, now:\n"
                                             << thread_names();
    // None of them is lost to the lot: ending the kept workers ends all.
    release_kept_workers();
    EXPECT_TRUE(comes_true([&] { return kept_threads() == 0; }));
}

// Ending the kept workers leaves the threads there were before any scan,
// gives their stacks back, and the next scan starts its workers anew and
// gives the same report; twice in a row.
TEST(ScanThreads, KeptWorkersReleased)
{
    temp_tree t;
    build_depth(t, "");  // "Maximum Levels Reached!" in the middle of the scan
    for (int i = 0; i < 20; ++i) {
        t.file("src/w" + std::to_string(i) + "/f", 1, T);
        t.dir("dst/w" + std::to_string(i));
    }
    size_t stack_bytes = 0;
    pthread_attr_t attr;
    ASSERT_EQ(pthread_getattr_default_np(&attr), 0);
    pthread_attr_getstacksize(&attr, &stack_bytes);
    pthread_attr_destroy(&attr);
    scan_run one;
    scan_with(one, t.path("src"), t.path("dst"), true, false, 1);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        scan_run many;
        int seen = -1;
        scan_reporter rep = recorder(many);
        rep.max_levels = [&, noted = rep.max_levels](const std::string &dir) {
            seen = scan_workers();
            noted(dir);
        };
        scan_options opt{t.path("src"), t.path("dst"), true, false};
        opt.threads = 6;
        many.result = scan_tree(many.list, opt, rep);
        EXPECT_EQ(seen, 6);
        expect_same_report(one, many);
        // Those besides the lot's (a sanitizer's own thread comes with the
        // first thread started), and the address space once the workers
        // are back (a worker's first free on its way back may still add a
        // heap).
        const int others = process_threads() - kept_threads();
        ASSERT_TRUE(comes_true([&] { return scan_workers() == 0; }));
        const long before = address_space_kib();
        release_kept_workers();
        const long after = address_space_kib();
        EXPECT_TRUE(comes_true([&] { return process_threads() == others; }));
        EXPECT_EQ(process_threads(), others);
        EXPECT_EQ(kept_threads(), 0);
        EXPECT_LE(after, before - static_cast<long>(6 * stack_bytes / 1024))
            << "VmSize " << before << " kB before, " << after << " kB after";
    }
}

// "Checking" comes on the scanning thread, at most 60 times a second, and
// names only Src directories of the scan that could be opened.
TEST(ScanThreads, CheckingPacedOnTheCallingThread)
{
    temp_tree t;
    std::set<std::string> pairs = {t.path("src")};
    for (int i = 0; i < 30; ++i) {
        for (int j = 0; j < 30; ++j) {
            std::string rel = "d" + std::to_string(i) + "/e" + std::to_string(j);
            t.file("src/" + rel + "/f", 1, T);
            t.dir("dst/" + rel);
            pairs.insert(t.path("src/" + rel));
        }
        pairs.insert(t.path("src/d" + std::to_string(i)));
    }
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        scan_run run;
        auto start = std::chrono::steady_clock::now();
        scan_with(run, t.path("src"), t.path("dst"), true, false, threads);
        auto took = std::chrono::steady_clock::now() - start;
        std::vector<std::string> checks = run.notice_texts(CHECKING);
        ASSERT_FALSE(checks.empty());
        EXPECT_EQ(checks[0], t.path("src"));
        EXPECT_LE(static_cast<double>(checks.size()),
                  1 + std::chrono::duration<double>(took).count() * 60)
            << "in " << std::chrono::duration<double>(took).count() << " s";
        for (const std::string &c : checks)
            EXPECT_EQ(pairs.count(c), 1u) << c;
        EXPECT_EQ(run.result.entries, 900);
    }
}

// Directories renamed away and back while the scan runs: every run ends
// with a report that holds only what was there, the untouched part whole, a
// pair either compared whole or counted, and the count that says so.
TEST(ScanThreads, DirectoriesRenamedWhileScanned)
{
    const int stable = 10, moving = 20, files = 3;
    temp_tree t;
    std::map<std::string, int> possible;
    auto name = [](const char *p, int i) { return p + std::to_string(i); };
    for (int i = 0; i < stable; ++i) {
        t.dir("dst/" + name("s", i));
        for (int k = 0; k < files; ++k)
            t.file("src/" + name("s", i) + "/" + name("f", k), 1, T);
    }
    for (int i = 0; i < moving; ++i) {
        t.dir("dst/" + name("m", i) + "/sub");
        for (int k = 0; k < files; ++k) {
            t.file("src/" + name("m", i) + "/" + name("f", k), 1, T);
            t.file("src/" + name("m", i) + "/sub/" + name("g", k), 1, T);
            possible[name("m", i) + "/" + name("f", k)] = DIFF_FILE_NOT_IN_DST;
            possible[name("m", i) + "/sub/" + name("g", k)] = DIFF_FILE_NOT_IN_DST;
        }
        possible[name("n", i)] = DIFF_DIR_NOT_IN_DST;  // seen while renamed
    }
    std::map<std::string, int> whole = possible, untouched;
    for (int i = 0; i < moving; ++i)
        whole.erase(name("n", i));
    for (int i = 0; i < stable; ++i)
        for (int k = 0; k < files; ++k)
            untouched[name("s", i) + "/" + name("f", k)] = DIFF_FILE_NOT_IN_DST;
    possible.insert(untouched.begin(), untouched.end());
    whole.insert(untouched.begin(), untouched.end());

    // The mover is stopped and joined however the rounds end: a failed
    // ASSERT returns from the test, and a thread still joinable then ends
    // the whole test program.
    struct mover_thread {
        std::atomic<bool> stop{false};
        std::thread thread;
        void join()
        {
            stop = true;
            if (thread.joinable())
                thread.join();
        }
        ~mover_thread() { join(); }
    };
    mover_thread mover;
    mover.thread = std::thread([&] {
        while (!mover.stop.load()) {
            for (int i = 0; i < moving; ++i)
                rename(t.path("src/" + name("m", i)).c_str(), t.path("src/" + name("n", i)).c_str());
            for (int i = 0; i < moving; ++i)
                rename(t.path("src/" + name("n", i)).c_str(), t.path("src/" + name("m", i)).c_str());
        }
    });
    int counted = 0;
    for (int round = 0; round < 40; ++round) {
        int threads = round % 2 ? 4 : 1;
        SCOPED_TRACE(std::to_string(round) + " at " + std::to_string(threads));
        scan_run run;
        scan_with(run, t.path("src"), t.path("dst"), true, false, threads);
        std::map<std::string, int> codes = run.codes();
        for (const auto &c : codes) {
            auto p = possible.find(c.first);
            ASSERT_NE(p, possible.end()) << c.first;
            EXPECT_EQ(c.second, p->second) << c.first;
        }
        for (const auto &u : untouched)
            EXPECT_EQ(codes.count(u.first), 1u) << u.first;
        for (int i = 0; i < moving; ++i) {
            int top = 0, below = 0;
            for (int k = 0; k < files; ++k) {
                top += static_cast<int>(codes.count(name("m", i) + "/" + name("f", k)));
                below += static_cast<int>(codes.count(name("m", i) + "/sub/" + name("g", k)));
            }
            EXPECT_TRUE(top == 0 || top == files) << name("m", i);
            EXPECT_TRUE(below == 0 || below == files) << name("m", i);
            EXPECT_TRUE(below == 0 || top == files) << name("m", i);
        }
        // Here a pair that vanished before it was opened is the only thing
        // that cannot be compared, and each one is said.
        std::vector<std::string> failed = run.notice_texts(OPENDIR_FAILED);
        EXPECT_EQ(run.result.not_compared, static_cast<int>(failed.size()));
        if (!failed.empty()) {
            EXPECT_EQ(t.path("src/" + run.result.first_not_compared), failed[0]);
            EXPECT_EQ(run.result.first_not_compared.compare(0, 1, "m"), 0);
        }
        counted += run.result.not_compared;
    }
    mover.join();
    // Whether a rename happened to fall between queueing and opening a pair
    // is a matter of timing; it is shown, not required.
    RecordProperty("not_compared_in_all_rounds", counted);

    for (int threads : {1, 4}) {
        scan_run run;
        scan_with(run, t.path("src"), t.path("dst"), true, false, threads);
        EXPECT_EQ(run.codes(), whole);
        EXPECT_EQ(run.result.not_compared, 0);
    }
}

// ---------------------------------------------------------------------------
// A notice that throws ends the scan and leaves nothing behind: no
// descriptor stays open (counted here), no worker runs on (a worker thread
// that is not joined ends the process), no memory is lost (the sanitizers).

TEST(ScanThreads, NoticeThatThrowsLeaksNothing)
{
    temp_tree t;
    build_depth(t, "");  // a level-14 pair gives "Maximum Levels Reached!"
    for (int i = 0; i < 40; ++i) {
        t.file("src/w" + std::to_string(i) + "/x/f", 1, T);
        t.dir("dst/w" + std::to_string(i) + "/x");
    }
    struct stop_scan {};
    const std::set<int> before = open_fds();
    for (notice_kind where : {CHECKING, MAX_LEVELS}) {
        for (int threads : {1, 4}) {
            SCOPED_TRACE(std::to_string(where) + " at " + std::to_string(threads));
            entry_list list;
            scan_options opt{t.path("src"), t.path("dst"), true, false};
            opt.threads = threads;
            scan_reporter rep;
            auto stop = [](const std::string &) { throw stop_scan(); };
            if (where == CHECKING)
                rep.checking = stop;  // the top directory is open at that moment
            else
                rep.max_levels = stop;  // workers are still busy then
            EXPECT_THROW(scan_tree(list, opt, rep), stop_scan);
            EXPECT_EQ(open_fds(), before);
        }
    }
}

// The workers begin with every signal blocked, so that a signal reaches
// only the thread that called the scan (its handlers may draw); that
// thread's own mask is as it was.
TEST(ScanThreads, WorkersBlockEverySignal)
{
    temp_tree t;
    build_depth(t, "");
    sigset_t before;
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);
    std::vector<uint64_t> masks;
    scan_reporter rep;
    rep.max_levels = [&](const std::string &) {
        for (const std::string &line : worker_status("SigBlk:"))
            masks.push_back(strtoull(line.c_str(), nullptr, 16));
    };
    entry_list list;
    scan_options opt{t.path("src"), t.path("dst"), true, false};
    opt.threads = 4;
    scan_tree(list, opt, rep);
    ASSERT_FALSE(masks.empty());
    for (uint64_t m : masks)
        for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGCHLD,
                        SIGCONT, SIGTSTP, SIGTTIN, SIGTTOU, SIGWINCH, SIGXFSZ})
            EXPECT_TRUE(m & (uint64_t(1) << (sig - 1))) << "signal " << sig;
    sigset_t after;
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
    for (int sig = 1; sig < 32; ++sig)
        EXPECT_EQ(sigismember(&before, sig), sigismember(&after, sig)) << sig;
}

}  // namespace
