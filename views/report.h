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

// What a key of the report asks the application to do.
enum report_action {
    REPORT_STAY,   // the cursor moved or marks changed (drawn), or a key the report does not take
    REPORT_SORT,   // S or s: the list in the other order
    REPORT_COPY,   // F8: the marked entries copied
    REPORT_LEAVE,  // F12: back to the options
};

// Handles one key of the report: the arrows, page keys, Home and End move
// the cursor, Space marks or unmarks the entry under it, A or a marks every
// entry and N or n none (also those scrolled out of view); S, s, F8 and F12
// are the application's to act on; every other key is ignored. Draws only
// what the key changed.
report_action report_key(entry_list &list, int key);

#endif
