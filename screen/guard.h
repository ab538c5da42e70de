// The terminal given back in a usable state however the program leaves it
// or pauses: on SIGINT, SIGTERM, SIGHUP and SIGQUIT, and after a stop with
// Ctrl-Z.
//
// curses handles SIGTSTP itself (it ends the screen, stops, and draws it
// again on resume). These add the rest:
// - SIGINT, SIGTERM, SIGHUP and SIGQUIT end the screen (attributes, cursor,
//   keypad mode, alternate screen, line modes as before the start) and then
//   end the program as that signal does by default, so that a shell sees
//   the interrupt. The handler only writes prepared bytes and sets the line
//   modes, which is safe whatever the program was doing when the signal
//   came (curses' own handler for SIGINT and SIGTERM ends the screen through
//   curses, which is not safe in the middle of a redraw, and exits with
//   status 1). A signal that was ignored at start stays ignored. While
//   children run, the handler hands the signal to the work that started
//   them (base/ending_signal.h), which ends them and then calls
//   end_by_signal.
// - After a resume, keypad-transmit mode is switched back on before the
//   interrupted read goes on: curses would do it only at its next read, so
//   the first key typed would arrive in the terminal's other cursor-key
//   mode, which the key reader does not know.
#ifndef BRINDEL_SCREEN_GUARD_H
#define BRINDEL_SCREEN_GUARD_H

#include <string>

// Before the screen starts: remembers the line modes of the terminal that
// curses writes to (standard output). Standard input found with O_NONBLOCK
// set is made blocking, so that waiting for a key costs no processor time;
// the flag is put back at exit (also at an exit by one of the signals above).
void remember_terminal_modes();

// Once curses is up (after newterm): installs the handlers above.
void guard_terminal();

// At shutdown, before endwin: the handlers go back to what they were.
void unguard_terminal();

// Ends the program by `sig` as its handler would have, after work that
// held the signal back (base/ending_signal.h) has ended its children: the
// screen is ended, the terminal's modes put back, `last_words` written to
// standard error, and the signal raised at its default action.
[[noreturn]] void end_by_signal(int sig, const std::string &last_words);

#endif
