// scan_bench's command line.
#ifndef BRINDEL_BENCH_OPTIONS_H
#define BRINDEL_BENCH_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

struct bench_options {
    int threads = 0;  // threads the engine is asked for (0: as the program asks)
    std::string dir;
    std::vector<long> sizes;
    int runs = 5;
    int jobs = 1;
    uint64_t seed = 1;
    bool keep = false;
    std::vector<int> cpus = {1, 2, 4, 8, 0};  // 0: all
    // Tables to run: scan, scaling, sort, memory, shapes, tail, slowfs.
    std::vector<std::string> tables = {"scan", "scaling", "sort", "memory"};
    std::vector<std::string> shapes;  // shape names; empty: all of them
    double shape_scale = 1.0;         // of the shapes' file counts
    size_t slice = 2048;              // names a slice of the parallel probe holds
    long slow_delay_us = 1000;        // slow file system: delay of each request
    long slow_files = 10000, slow_dirs = 200;
    std::vector<int> slow_workers = {1, 16, 64, 128, 0};  // 0: automatic

    bool table(const char *name) const;
};

// Fills o from the arguments; 0 on a usage error.
int parse_options(int argc, char **argv, bench_options &o);
void usage();

#endif
