// F8 in the report: copying the marked entries from Src to Dst with cp.
#ifndef BRINDEL_COPY_COPY_H
#define BRINDEL_COPY_COPY_H

#include <string>

#include "copy/run.h"

// Asks, copies every marked entry in list order, tells of the copies that
// failed, then goes back to the options. Nothing marked: says so and stays
// in the report.
void copy_selected();

// Copies one entry (its path relative to Src and Dst) with cp and the
// options' attribute and backup boxes, showing "Copying %s..." while it
// runs, and says how the run ended.
child_result copy_item(const std::string &name);

#endif
