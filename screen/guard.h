// The terminal given back in a usable state however the program leaves it
// or pauses: on SIGHUP and SIGQUIT, and after a stop with Ctrl-Z.
//
// curses handles SIGINT and SIGTERM itself (it ends the screen and exits),
// and SIGTSTP (it ends the screen, stops, and draws it again on resume).
// These add the rest:
// - SIGHUP and SIGQUIT end the screen (attributes, cursor, keypad mode,
//   alternate screen, line modes as before the start) and then end the
//   program as that signal does by default. A signal that was ignored at
//   start stays ignored.
// - After a resume, keypad-transmit mode is switched back on before the
//   interrupted read goes on: curses would do it only at its next read, so
//   the first key typed would arrive in the terminal's other cursor-key
//   mode, which the key reader does not know.
#ifndef BRINDEL_SCREEN_GUARD_H
#define BRINDEL_SCREEN_GUARD_H

// Before the screen starts: remembers the line modes of the terminal that
// curses writes to (standard output).
void remember_terminal_modes();

// Once curses is up (after newterm): installs the handlers above.
void guard_terminal();

// At shutdown, before endwin: the handlers go back to what they were.
void unguard_terminal();

#endif
