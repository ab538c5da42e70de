// The key reader. Codes are those of wgetch, with escape sequences that
// curses did not translate folded into one code, so that Home and End work
// on terminals whose description does not list the sequences they send.
#ifndef BRINDEL_SCREEN_KEYS_H
#define BRINDEL_SCREEN_KEYS_H

#include <curses.h>

enum {
    KEY_ESC = 27,
    KEY_CTRL_L = 12,  // repaints the whole screen, whatever stands on it
    // The terminal's input has ended (end of file, or an I/O error such as
    // a hang-up): there will never be another key. Below every curses code
    // and every folded sum.
    KEY_INPUT_ENDED = -2,
};

// Reads one whole key from win (at most five reads). Once the input has
// ended, returns KEY_INPUT_ENDED, at once and on every later call; a
// sequence cut short by the end is not folded.
int read_key(WINDOW *win);

// Reads one key from win whole, with the keypad's sequences translated
// (keypad mode is on for the read whatever win has), and never waits past
// it: an Escape that nothing follows once curses has waited for the rest of
// a sequence is a key of its own, and what follows one is folded only as far
// as it has arrived. Made for a notice's answer, which must leave nothing of
// itself behind to act as further keys.
int read_whole_key(WINDOW *win);

// One wgetch on win, telling the end of input from other errors: returns
// KEY_INPUT_ENDED as read_key does, ERR for an error that leaves the input
// usable (an interrupted read), any other value as wgetch gave it.
int read_input(WINDOW *win);

// Whether the terminal's input has ended.
bool input_ended();

// The stream the screen reads keys from, as given to newterm (standard
// input unless said otherwise), and its descriptor. A stream given here has
// not ended, whatever the one before it did.
void keys_read_from(FILE *in);
int key_input_fd();

// The same folding over given values; `used` receives how many were taken.
int fold_key(const int *values, int count, int *used);

// The codes every list view treats as Home and as End.
bool is_home_key(int key);
bool is_end_key(int key);

#endif
