// The help text in main_win.
#ifndef BRINDEL_VIEWS_HELP_H
#define BRINDEL_VIEWS_HELP_H

extern const char *const help_text[];
extern const int help_line_count;

// Draws the help text with line `top` on the first row.
void help_draw(int top);

// Handles one scroll key of the help text (arrows, page keys, Home, End),
// which stops with the last line on the last row; every other key is
// ignored. `top` is the first line shown; the text is drawn when it moves.
void help_key(int &top, int key);

// Makes `top` fit the help rows of now, after a change of height: no
// further than the last line on the last row.
void help_fit(int &top);

#endif
