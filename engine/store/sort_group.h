// The first part of an entry's place in display order, before its name.
#ifndef BRINDEL_ENGINE_SORT_GROUP_H
#define BRINDEL_ENGINE_SORT_GROUP_H

#include <sys/stat.h>

#include <cstdint>

#include "engine/store/entry.h"

// A type digit (0 for a directory in Src, 1 for anything else), after the
// difference code when sorting by code: code * 2 + type digit.
inline uint32_t sort_group(const list_entry &e, bool by_code)
{
    uint32_t type_digit = S_ISDIR(e.src_stat.mode) ? 0 : 1;
    uint32_t code = by_code ? static_cast<uint32_t>(e.diff_code) : 0;
    return code * 2 + type_digit;
}

#endif
