// The help text in main_win.
#ifndef BRINDEL_VIEWS_HELP_H
#define BRINDEL_VIEWS_HELP_H

extern const char *const help_text[];
extern const int help_line_count;

// Handles one scroll key of the help text (arrows, page keys, Home, End);
// 0 draws it from `top` without scrolling. `top` is the first line shown.
void help_key(int &top, int key);

#endif
