// The information pane: in options_win, while the report is shown, the
// details of the entry under the cursor.
#ifndef BRINDEL_OPTIONS_INFO_PANE_H
#define BRINDEL_OPTIONS_INFO_PANE_H

#include <string>

#include "engine/engine.h"

// Size, modification time (local time), permissions and owner of one item.
std::string details_text(const item_status &st);

void draw_info_pane(const list_entry &entry);

#endif
