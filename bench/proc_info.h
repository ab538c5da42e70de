// What scan_bench reads of the machine and of itself: /proc fields, the
// mount that holds a path, the process's memory and the processors it may
// run on.
#ifndef BRINDEL_BENCH_PROC_INFO_H
#define BRINDEL_BENCH_PROC_INFO_H

#include <sched.h>

#include <cstddef>
#include <string>

#include "engine/store/entry.h"

// The value after "key:" on the first line of `file` that starts with key;
// "?" when there is none.
std::string first_field(const char *file, const char *key);
// File system type and device of the mount that holds path.
std::string filesystem_of(const std::string &path);
// A "kB" field of /proc/self/status (VmRSS, VmHWM, ...).
long status_kb(const char *key);
// Sets the peak RSS back to the current RSS; false when the kernel does not
// allow it (then the peak is the process's since its start).
bool reset_peak_rss();
// Heap bytes in use, all arenas.
size_t heap_in_use();
// Heap taken by a string's characters.
size_t string_heap(const std::string &s);
// Heap taken by an entry's name: nothing when it lies in its list's chunks.
size_t name_heap(const entry_name &n);

// The processors this process may run on, as the scan counts them.
int allowed_processors(const cpu_set_t &set);
// Restricts the calling thread, and the threads it starts from now on, to
// the first n processors of `all`.
bool pin_to_first(const cpu_set_t &all, int n);

#endif
