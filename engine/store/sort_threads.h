// sort_entries on a given number of threads, for tests and benchmarks:
// the order is the same at any count.
#ifndef BRINDEL_ENGINE_SORT_THREADS_H
#define BRINDEL_ENGINE_SORT_THREADS_H

#include <vector>

#include "engine/store/entry.h"
#include "engine/store/entry_store.h"

void sort_entries_on(entry_store &entries, bool by_code, int threads);
void sort_entries_on(std::vector<list_entry> &entries, bool by_code, int threads);

#endif
