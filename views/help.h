// The help text in main_win.
#ifndef BRINDEL_VIEWS_HELP_H
#define BRINDEL_VIEWS_HELP_H

extern const char *const help_text[];
extern const int help_line_count;

// Draws the help text with line `top` on the first row.
void help_draw(int top);

// What a key of the help view asks the application to do.
enum help_action {
    HELP_STAY,   // scrolled, or a key that help does not take (F12 among them)
    HELP_CLOSE,  // Space: help is left for the mode it was opened from
};

// Handles one key of the help view: the scroll keys (arrows, page keys, Home,
// End) move the text, which stops with the last line on the last row; Space
// closes it; every other key is ignored. `top` is the first line shown; the
// text is drawn when it moves.
help_action help_key(int &top, int key);

// Makes `top` fit the help rows of now, after a change of height: no
// further than the last line on the last row.
void help_fit(int &top);

#endif
