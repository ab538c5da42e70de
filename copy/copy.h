// Copying the marked report entries from Src to Dst.
#ifndef BRINDEL_COPY_H
#define BRINDEL_COPY_H

#include <string>

#include "copy/run.h"

// F8 in the report: asks, copies every marked entry in list order, tells
// of failures, then goes back to the options.
void copy_selected();

// Copies one entry (its path relative to Src and Dst) with cp, showing
// "Copying %s..." while it runs, and says how the run ended.
child_result copy_item(const std::string &name);

#endif
