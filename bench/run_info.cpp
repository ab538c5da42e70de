// The load, the clock and the line count the benchmarks print.
#include "bench/run_info.h"

#include <cstdio>
#include <ctime>

// Independent helpers that read the load, the UTC time and a file's newline count, where the two
// that open files report failure as -1.
double load_now()
{
    double l = -1;
    if (FILE *f = fopen("/proc/loadavg", "r")) {
        if (fscanf(f, "%lf", &l) != 1)
            l = -1;
        fclose(f);
    }
    return l;
}

std::string clock_text()
{
    char buf[32];
    time_t now = time(nullptr);
    strftime(buf, sizeof buf, "%H:%M:%S UTC", gmtime(&now));
    return buf;
}

long count_lines(const std::string &file)
{
    FILE *f = fopen(file.c_str(), "r");
    if (!f)
        return -1;
    long lines = 0;
    int ch;
    // A last line without a newline is not counted, and an empty file gives 0.
    while ((ch = getc(f)) != EOF)
        lines += ch == '\n';
    fclose(f);
    return lines;
}
