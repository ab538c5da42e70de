// The key reader. Codes are those of wgetch, with escape sequences that
// curses did not translate folded into one code, so that Home and End work
// on terminals whose description does not list the sequences they send.
#ifndef BRINDEL_SCREEN_KEYS_H
#define BRINDEL_SCREEN_KEYS_H

#include <curses.h>

enum { KEY_ESC = 27 };

// Reads one whole key from win (at most five reads).
int read_key(WINDOW *win);

// The same folding over given values; `used` receives how many were taken.
int fold_key(const int *values, int count, int *used);

// The codes every list view treats as Home and as End.
bool is_home_key(int key);
bool is_end_key(int key);

#endif
