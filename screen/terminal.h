// What the program needs of the terminal's description beyond curses'
// defaults.
#ifndef BRINDEL_SCREEN_TERMINAL_H
#define BRINDEL_SCREEN_TERMINAL_H

// True when the description can move the cursor to any place: without that
// no window can be drawn where it belongs.
bool terminal_addresses_cursor();

// True when no description of the terminal type `term` can be found (or
// there is no terminal description database at all).
bool terminal_type_unknown(const char *term);

// Teaches curses the sequences that present-day terminals send for F6, F7,
// F8 and F12 (the keys the prompts offer) where the description does not
// list them, so that those keys work under descriptions such as vt100.
void teach_function_keys();

#endif
