// What the benchmarks print beside their figures: the machine's load, the
// time of day, and the lines of an output file.
#ifndef BRINDEL_BENCH_RUN_INFO_H
#define BRINDEL_BENCH_RUN_INFO_H

#include <string>

// The one-minute load average, -1 when it cannot be read.
double load_now();

// The time of day as "HH:MM:SS UTC".
std::string clock_text();

// Lines (newlines) in a file, -1 when it cannot be read.
long count_lines(const std::string &file);

#endif
