// The two message lines: the title line at the top and the status line at
// the bottom. The format is always the program's own; names and paths come
// in as arguments and are drawn as literal text.
#ifndef BRINDEL_SCREEN_MESSAGE_H
#define BRINDEL_SCREEN_MESSAGE_H

#include <cstdarg>
#include <string>

void show_title(const char *format, ...) __attribute__((format(printf, 1, 2)));
void show_status(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Shows the text on the status line and returns the next key typed there.
// Keypad translation is off on the status line: the answer is the first
// byte the terminal sends, an Escape for a function key. KEY_INPUT_ENDED
// once the terminal's input has ended.
int status_question(const std::string &text);

// A printf-style text composed without a length limit.
std::string compose(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string vcompose(const char *format, va_list ap);

#endif
