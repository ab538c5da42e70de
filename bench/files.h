// Small file-system steps shared by the benchmarks' tree builders.
#ifndef BRINDEL_BENCH_FILES_H
#define BRINDEL_BENCH_FILES_H

#include <cstdint>
#include <string>

// Creates `name` in `dir_fd` (it must not exist) with `size` bytes (a hole)
// and both times set to sec.nsec. 1 when all of it worked.
int make_timed_file(int dir_fd, const char *name, int64_t size, int64_t sec, long nsec = 0);

// The first 256 bytes of a small file, "" when it cannot be read.
std::string read_small_file(const std::string &path);

// Writes `text` as the whole file; 1 when every write and the close worked.
int write_small_file(const std::string &path, const std::string &text);

// mkdir with mode 0755; says why on standard error when it fails.
int make_bench_dir(const std::string &path);

// The directory a benchmark works in: `dir` as given, made when it does not
// exist (one that exists is used only when `reuse`), or, when `dir` is
// empty, a new one under /tmp named after `program`, with `made` set so
// that the caller removes it. 1 when it can be had; otherwise says why on
// standard error as `program`.
int bench_work_dir(const char *program, std::string &dir, bool reuse, bool &made);

#endif
