// The information pane: in options_win, while the report is shown, the
// details of the entry under the cursor.
#ifndef BRINDEL_OPTIONS_INFO_PANE_H
#define BRINDEL_OPTIONS_INFO_PANE_H

#include <string>

#include "engine/engine.h"

void draw_info_pane(const list_entry &entry);

// Whether options_win shows the information pane (drawn there since the
// options panel was), not the options panel: what a new layout draws again.
bool info_pane_standing();
// The options panel was drawn over it.
void info_pane_covered();

#endif
