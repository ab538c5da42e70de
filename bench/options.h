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
};

// Fills o from the arguments; 0 on a usage error.
int parse_options(int argc, char **argv, bench_options &o);
void usage();

#endif
