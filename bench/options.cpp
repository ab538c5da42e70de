// Parsing scan_bench's command line.
#include "bench/options.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <cstdlib>

namespace {

// Reads a positive number with an optional k or m, so "2.5k" gives 2500. Returns -1 for text that
// does not parse, but "0.4" passes the first test and rounds to 0, so callers must refuse
// everything below 1, not just -1.
long parse_count(const char *s)
{
    char *end = nullptr;
    double v = strtod(s, &end);
    if (end == s || v <= 0)
        return -1;
    // One suffix letter is consumed at most; in "2km" the m is left over and the test below
    // refuses it.
    if (*end == 'k' || *end == 'K')
        v *= 1000, ++end;
    else if (*end == 'm' || *end == 'M')
        v *= 1000000, ++end;
    if (*end != '\0')
        return -1;
    // The cast truncates, so adding a half rounds to the nearest and a product that falls just
    // short of a whole number is not lowered by one.
    return static_cast<long>(v + 0.5);
}

// Replaces out with the counts of a comma-separated list, so "10k,1m" gives 10000 and 1000000. On
// failure out may hold the parts read before the bad one.
int parse_sizes(const char *list, std::vector<long> &out)
{
    out.clear();
    std::string s = list;
    size_t start = 0;
    // start may equal the size: after a trailing comma, as in "10k,", the empty last part is still
    // parsed and makes the list fail.
    while (start <= s.size()) {
        size_t comma = s.find(',', start);
        std::string part = s.substr(start, comma == std::string::npos ? std::string::npos
                                                                      : comma - start);
        long n = parse_count(part.c_str());
        if (n <= 0)
            return 0;
        out.push_back(n);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return out.empty() ? 0 : 1;
}

// "1,2,4,all" into counts, 0 for all; "none" gives no counts.
int parse_cpus(const char *list, std::vector<int> &out)
{
    out.clear();
    std::string s = list;
    if (s == "none")
        return 1;
    size_t start = 0;
    for (;;) {
        size_t comma = s.find(',', start);
        std::string part = s.substr(start, comma == std::string::npos ? std::string::npos
                                                                      : comma - start);
        if (part == "all") {
            out.push_back(0);
        } else {
            int n = atoi(part.c_str());
            // A literal 0 is refused, as is text without a leading number, because 0 in the result
            // stands for "all".
            if (n < 1)
                return 0;
            out.push_back(n);
        }
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return 1;
}

// "a,b,c" into its parts.
std::vector<std::string> split_list(const std::string &s)
{
    std::vector<std::string> out;
    // Empty parts are kept: "a,,b" gives three parts, and an empty string gives one empty part.
    size_t start = 0;
    for (;;) {
        size_t comma = s.find(',', start);
        out.push_back(s.substr(start, comma == std::string::npos ? std::string::npos
                                                                 : comma - start));
        if (comma == std::string::npos)
            return out;
        start = comma + 1;
    }
}

// Both the names parse_tables accepts and what "all" expands to; a table missing here cannot be
// asked for.
const char *const table_names[] = {"scan", "scaling", "sort", "memory", "shapes", "tail",
                                   "slowfs"};

int parse_tables(const char *list, std::vector<std::string> &out)
{
    out = split_list(list);
    // "all" counts only when it stands alone. In "all,scan" it is looked up as a table name and
    // the list is refused.
    if (out.size() == 1 && out[0] == "all") {
        out.assign(std::begin(table_names), std::end(table_names));
        return 1;
    }
    for (const std::string &t : out)
        if (std::find(std::begin(table_names), std::end(table_names), t) ==
            std::end(table_names))
            return 0;
    return 1;
}

}  // namespace

bool bench_options::table(const char *name) const
{
    return std::find(tables.begin(), tables.end(), name) != tables.end();
}

void usage()
{
    fprintf(stderr, "usage: scan_bench [--sizes LIST] [--runs N] [--jobs N] [--seed N] "
                    "[--threads N] [--cpus LIST] [--tables LIST] [--shapes LIST]\n"
                    "       [--shape-scale F] [--slice N] [--slow-delay-us N] [--slow-files N]\n"
                    "       [--slow-dirs N] [--slow-workers LIST] [--keep] [DIR]\n");
}

// Sets the defaults that the struct leaves open, then applies the arguments from left to right,
// stopping at the first bad one. o may then be partly filled, so it is usable only after a return
// of 1.
int parse_options(int argc, char **argv, bench_options &o)
{
    long procs = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf may return -1, in which case one job is used.
    o.jobs = procs > 0 ? static_cast<int>(procs) : 1;
    o.sizes = {10000, 100000, 500000};
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An option that lacks its value matches none of the branches that need one and ends in
        // the last else as a usage error.
        bool has_value = i + 1 < argc;
        if (a == "--keep") {
            o.keep = true;
        } else if (a == "--sizes" && has_value) {
            if (!parse_sizes(argv[++i], o.sizes))
                return 0;
        } else if (a == "--runs" && has_value) {
            o.runs = atoi(argv[++i]);
            if (o.runs < 1)
                return 0;
        } else if (a == "--jobs" && has_value) {
            o.jobs = atoi(argv[++i]);
            if (o.jobs < 1)
                return 0;
        } else if (a == "--seed" && has_value) {
            o.seed = strtoull(argv[++i], nullptr, 10);
        } else if (a == "--threads" && has_value) {
            o.threads = atoi(argv[++i]);
            if (o.threads < 0)
                return 0;
        } else if (a == "--cpus" && has_value) {
            if (!parse_cpus(argv[++i], o.cpus))
                return 0;
        } else if (a == "--tables" && has_value) {
            if (!parse_tables(argv[++i], o.tables))
                return 0;
        } else if (a == "--shapes" && has_value) {
            o.shapes = split_list(argv[++i]);
            // An empty list means all shapes, so "all" is turned into that. The names themselves
            // are not checked here.
            if (o.shapes.size() == 1 && o.shapes[0] == "all")
                o.shapes.clear();
        } else if (a == "--shape-scale" && has_value) {
            o.shape_scale = strtod(argv[++i], nullptr);
            // Written as a negation so that NaN, which strtod accepts, is refused too.
            if (!(o.shape_scale > 0))
                return 0;
        } else if (a == "--slice" && has_value) {
            long n = parse_count(argv[++i]);
            if (n < 1)
                return 0;
            o.slice = static_cast<size_t>(n);
        } else if (a == "--slow-delay-us" && has_value) {
            o.slow_delay_us = atol(argv[++i]);
            if (o.slow_delay_us < 0)
                return 0;
        } else if (a == "--slow-files" && has_value) {
            o.slow_files = parse_count(argv[++i]);
            if (o.slow_files < 1)
                return 0;
        } else if (a == "--slow-dirs" && has_value) {
            o.slow_dirs = parse_count(argv[++i]);
            if (o.slow_dirs < 1)
                return 0;
        } else if (a == "--slow-workers" && has_value) {
            // "auto" (0): the count the engine chooses itself.
            std::string list = argv[++i];
            // parse_cpus knows 0 only as "all", so "1,auto" becomes "1,all" and yields 1 and 0.
            // Each replacement shortens the text and leaves no new "auto", so the loop ends.
            for (size_t at; (at = list.find("auto")) != std::string::npos;)
                list.replace(at, 4, "all");
            // parse_cpus accepts "none" with an empty result, but at least one worker count is
            // required here.
            if (!parse_cpus(list.c_str(), o.slow_workers) || o.slow_workers.empty())
                return 0;
        } else if (!a.empty() && a[0] != '-' && o.dir.empty()) {
            // Only one directory is taken; a second one finds o.dir filled and falls through to
            // the error.
            o.dir = a;
        } else {
            return 0;
        }
    }
    return 1;
}
