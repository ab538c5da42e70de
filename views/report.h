// The report of differences in main_win, with the information pane of the
// entry under the cursor in options_win.
#ifndef BRINDEL_VIEWS_REPORT_H
#define BRINDEL_VIEWS_REPORT_H

#include <string>

#include "engine/engine.h"

// Draws the information pane of the entry under the cursor, then the whole
// report. The list is never empty here.
void report_draw(const entry_list &list);

// Draws the report's list in main_win alone, as report_draw does after the
// pane: for a new layout, where options_win is drawn as it stood.
void report_draw_list(const entry_list &list);

// Handles one key of the report: the arrows, page keys, Home and End move
// the cursor, Space marks or unmarks the entry under it; every other key is
// ignored. Draws only what the key changed.
void report_key(entry_list &list, int key);

// Marks every entry, or none, also those scrolled out of view; the caller
// redraws.
void select_all(entry_list &list, bool selected);

#endif
