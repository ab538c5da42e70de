// The names of a list of entries, in their order, to compare a list with the names it must hold.
#ifndef BRINDEL_TESTS_COMMON_ENTRIES_H
#define BRINDEL_TESTS_COMMON_ENTRIES_H

#include <string>
#include <vector>

#include "engine/engine.h"

template <class Entries>
std::vector<std::string> names_of(const Entries &entries)
{
    std::vector<std::string> names;
    for (const list_entry &e : entries)
        names.push_back(e.name.str());
    return names;
}

#endif
