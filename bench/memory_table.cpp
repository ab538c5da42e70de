// The memory table: what one report of the largest tree costs, each case
// in a process of its own.
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/proc_info.h"
#include "bench/scan_run.h"
#include "bench/tables.h"
#include "engine/compare/pending.h"

// Measures one scan and one sort in the calling process and fills m. The order of the readings is
// the method: baselines first, then the scan, then its peak and heap, then the sort. memory_table
// calls it directly for its last case, and memory_child_main calls it in a new process for the
// others.
int memory_scan(const std::string &src, const std::string &dst, mem_result &m)
{
    // Hands free heap pages back to the kernel first, so that the RSS read below is not raised by
    // memory that earlier work has already freed.
    malloc_trim(0);
    m.peak_reset = reset_peak_rss();
    m.rss0_kb = status_kb("VmRSS");
    size_t heap0 = heap_in_use();
    entry_list list;
    m.seconds = engine_scan(src, dst, list, m.counts);
    size_t heap1 = heap_in_use();
    m.hwm_scan_kb = status_kb("VmHWM");
    // The entries lie in blocks mapped for them, outside the heap.
    m.heap = (heap1 > heap0 ? static_cast<double>(heap1 - heap0) : 0) +
             static_cast<double>(list.entries.mapped_bytes());
    m.entries = static_cast<long>(list.entries.size());
    // Names lie in the list's chunks (counted in mapped_bytes too) or on the heap.
    size_t names = list.entries.name_bytes();
    // name_heap gives 0 for a name that does not own its bytes, so a name in the chunks is not
    // counted twice.
    for (const list_entry &e : list.entries)
        names += name_heap(e.name);
    size_t pending = 0;
    if (const pending_table *table = pending_of(list)) {
        // Capacities are counted, not sizes, because spare room in a vector occupies heap as well.
        pending = sizeof(pending_table) + table->levels.capacity() * sizeof(table->levels[0]);
        for (const std::vector<pending_dir> &level : table->levels) {
            pending += level.capacity() * sizeof(pending_dir);
            for (const pending_dir &p : level)
                pending += string_heap(p.path);
        }
    }
    m.names = static_cast<double>(names);
    m.pending = static_cast<double>(pending);
    // The peak is not reset between scan and sort, so hwm_sort_kb is never below hwm_scan_kb; they
    // are equal when sorting needed no more than the scan had.
    double t0 = now_seconds();
    sort_entries(list.entries, false);
    m.sort_seconds = now_seconds() - t0;
    m.hwm_sort_kb = status_kb("VmHWM");
    return 1;
}

int memory_child_main(const char *src, const char *dst, const char *threads)
{
    engine_threads = atoi(threads);
    mem_result m;
    memory_scan(src, dst, m);
    // Ten values here and six codes below make one line of 16 numbers. Their order and types must
    // match the sscanf in memory_in_child, and anything else on stdout ahead of them would spoil
    // the parse.
    printf("%ld %.9f %.0f %.0f %.0f %ld %ld %ld %d %.9f", m.entries, m.seconds, m.heap, m.names,
           m.pending, m.rss0_kb, m.hwm_scan_kb, m.hwm_sort_kb, m.peak_reset ? 1 : 0,
           m.sort_seconds);
    for (int i = 1; i < 7; ++i)
        printf(" %ld", m.counts.codes[i]);
    printf("\n");
    return 0;
}

// Starts this program again with --memory-child, collects its stdout through a pipe and parses the
// line into m. Returns 0 if the pipe, the spawn, the child or the parse fails.
int memory_in_child(const char *self, const std::string &src, const std::string &dst,
                    int threads, mem_result &m)
{
    std::string threads_text = std::to_string(threads);
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy that adddup2 makes as
    // descriptor 1 stays open there.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return 0;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    // This link names the running binary itself, so the start does not depend on the working
    // directory or PATH; self only serves as argv[0].
    std::string exe = "/proc/self/exe";
    char *args[] = {const_cast<char *>(self), const_cast<char *>("--memory-child"),
                    const_cast<char *>(src.c_str()), const_cast<char *>(dst.c_str()),
                    const_cast<char *>(threads_text.c_str()), nullptr};
    pid_t pid;
    int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent must drop its write end, or the read loop below would never see the end of the
    // output.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return 0;
    }
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    // Waiting comes after reading to the end, so a child blocked on a full pipe cannot hold up
    // both sides.
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return 0;
    int reset = 0;
    // codes[0] is not sent by the child, so the counts are cleared before the other six are filled
    // in.
    clear_counts(m.counts);
    int got = sscanf(out.c_str(), "%ld %lf %lf %lf %lf %ld %ld %ld %d %lf %ld %ld %ld %ld %ld %ld",
                     &m.entries, &m.seconds, &m.heap, &m.names, &m.pending, &m.rss0_kb,
                     &m.hwm_scan_kb, &m.hwm_sort_kb, &reset, &m.sort_seconds, &m.counts.codes[1],
                     &m.counts.codes[2], &m.counts.codes[3], &m.counts.codes[4],
                     &m.counts.codes[5], &m.counts.codes[6]);
    m.peak_reset = reset != 0;
    return got == 16 ? 1 : 0;
}

void memory_table(const bench_tree &big, const char *self, int procs, bool &mismatch)
{
    // Each case runs in a new process, so that its peak does not depend on
    // what earlier scans left in the allocator; the last one repeats the
    // largest report here, after everything above, as a long-running
    // program would see it.
    struct mem_case {
        const char *what;
        std::string dst;
        // Null means that there is nothing to compare with, and the check of the codes is skipped.
        const walk_counts *expect;
        bool fresh;
        // Passed on to the child. The case run in this process scans with the current
        // engine_threads, so here the number only fills the column.
        int threads;
    };
    const mem_case cases[] = {
        {"dst: the copy, a few % differ", big.dst, &big.expect_dst, true, engine_threads},
        {"dst, 1 thread", big.dst, &big.expect_dst, true, 1},
        {"dst-empty: empty directory", big.dst_empty, nullptr, true, engine_threads},
        {"dst-dirs: directories only", big.dst_dirs, &big.expect_dirs, true, engine_threads},
        {"dst-dirs, 1 thread", big.dst_dirs, &big.expect_dirs, true, 1},
        {"dst-dirs, again in this process", big.dst_dirs, &big.expect_dirs, false,
         engine_threads},
    };
    printf("\nMemory (%ld-file tree; sizeof(list_entry) = %zu, sizeof(pending_dir) = %zu)\n",
           big.files, sizeof(list_entry), sizeof(pending_dir));
    printf("  heap: mallinfo2 in-use bytes after the scan minus before, plus the blocks mapped for "
           "the entries; name: heap of the names; entry: heap minus names minus the pending table\n");
    printf("  peak RSS: VmHWM after the scan and after sorting by name; each case in a new "
           "process but the last\n");
    printf("  goal: an entry costs its record and its name, sizeof(list_entry) bytes + the name, "
           "judged from 100,000 entries\n");
    printf("%-32s %7s %7s %8s %6s %6s %7s %8s %7s %7s %7s  %s\n", "Dst", "threads", "entries",
           "scan ms", "heap/e", "name/e", "entry/e", "pend. MB", "RSS0 MB", "scan MB", "sort MB",
           "goal");
    for (const mem_case &c : cases) {
        mem_result m;
        // A failed case loses its row and sets mismatch, but the remaining cases still run.
        // mismatch is only ever set here, so a failure noted earlier by the caller survives.
        if (!(c.fresh ? memory_in_child(self, big.src, c.dst, c.threads, m)
                      : memory_scan(big.src, c.dst, m))) {
            fprintf(stderr, "scan_bench: the memory measurement of %s failed\n", c.what);
            mismatch = true;
            continue;
        }
        if (c.expect && !same_codes(m.counts, *c.expect)) {
            print_disagreement(c.what, m.counts, "engine", *c.expect, "built");
            mismatch = true;
        }
        double n = static_cast<double>(m.entries);
        // With fewer than 1,000 entries the fixed costs would dominate the quotient, so the
        // columns per entry show n/a.
        bool judged = m.heap > 0 && m.entries >= 1000;
        // For example, 12,000,000 heap bytes with 2,000,000 of names and 1,000,000 pending over
        // 100,000 entries leave 90 bytes for each entry.
        double per_entry = judged ? (m.heap - m.names - m.pending) / n : 0;
        char heap_e[32] = "n/a", entry_e[32] = "n/a";
        if (judged) {
            snprintf(heap_e, sizeof heap_e, "%.0f", m.heap / n);
            snprintf(entry_e, sizeof entry_e, "%.0f", per_entry);
        }
        // An unjudged case has per_entry 0, which would pass the goal below, so the result is
        // printed only when this holds. At 100,000 entries the allowance of 0.5 covers just under
        // 50,000 bytes of fixed costs.
        bool goal_judged = judged && m.entries >= 100000;
        // Half a byte of the fixed costs of a report may fall on each entry.
        bool goal_met = per_entry < static_cast<double>(sizeof(list_entry)) + 0.5;
        printf("%-32s %7d %7ld %8.1f %6s %6.0f %7s %8.1f %7.1f %7.1f %7.1f  %s%s\n", c.what,
               threads_used(c.threads, procs), m.entries, m.seconds * 1e3, heap_e,
               n > 0 ? m.names / n : 0, entry_e, m.pending / 1048576.0, m.rss0_kb / 1024.0,
               m.hwm_scan_kb / 1024.0, m.hwm_sort_kb / 1024.0,
               goal_judged ? pass_fail(goal_met) : "-", m.peak_reset ? "" : " (peak not reset)");
        fflush(stdout);
    }
    struct rusage ru;
    // Linux gives ru_maxrss in kilobytes, and RUSAGE_SELF leaves out the child processes.
    getrusage(RUSAGE_SELF, &ru);
    printf("  ru_maxrss of this process over the whole run: %.1f MB\n",
           static_cast<double>(ru.ru_maxrss) / 1024.0);
}
