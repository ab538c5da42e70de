// Putting entries into display order: by name, or by difference code first.
#ifndef BRINDEL_ENGINE_SORT_H
#define BRINDEL_ENGINE_SORT_H

#include <vector>

#include "engine/store/entry.h"
#include "engine/store/entry_store.h"

// Puts the entries into display order: by name (directories first, then the
// others, each in byte order of the name) or, with by_code, by difference
// code first. Memory that runs short makes it slower, never fail.
void sort_entries(entry_store &entries, bool by_code);
void sort_entries(std::vector<list_entry> &entries, bool by_code);

#endif
