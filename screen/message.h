// The two message lines: the title line at the top and the status line at
// the bottom. The format is always the program's own; names and paths come
// in as arguments and are drawn as literal text.
#ifndef BRINDEL_SCREEN_MESSAGE_H
#define BRINDEL_SCREEN_MESSAGE_H

#include <cstdarg>
#include <functional>
#include <string>

void show_title(const char *format, ...) __attribute__((format(printf, 1, 2)));
void show_status(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Shows the text on the status line and returns the next key typed there,
// read whole (read_whole_key): a function key is one answer, and nothing of
// its sequence is left behind to act as keys in what follows (the "A" of an
// arrow's sequence would mark every entry of the report). KEY_INPUT_ENDED
// once the terminal's input has ended. A change of the terminal's size and
// Ctrl-L are no answer: the screen is drawn again with the text standing,
// and the key after them answers (see wait_for_key in screen/size.h).
int status_question(const std::string &text);

// Shows a notice on the status line and waits for one key, read whole
// (read_whole_key): a function key's sequence is taken to its end, so that
// the key that answers does nothing else. A change of size or Ctrl-L is
// followed meanwhile, as for status_question. Returns the key;
// KEY_INPUT_ENDED once the terminal's input has ended.
int status_notice(const std::string &text);

// A notice whose text depends on the line's width: `fit` gives it for a
// width in columns, and is asked again whenever the terminal's size changes
// while the notice waits, so that what it keeps whole (a reason, the ends of
// paths) stays whole on a narrower line too.
using fit_to_width = std::function<std::string(int width)>;
int status_notice(const fit_to_width &fit);

// The texts the title and status lines show now, as they were given; and
// both lines drawn again with the given texts, for a new layout.
const std::string &title_shown();
const std::string &status_shown();
void redraw_message_lines(const std::string &title, const std::string &status);

// The text as it can be shown in `width` columns, so that its reason (what
// follows the last ": " after its quoted parts) stays whole: unchanged when
// it fits; otherwise its quoted parts (between ' and ', \u2018 and \u2019,
// " and ", \u201c and \u201d), the longest first, are shortened in the
// middle with "..." until it fits; a part shortened to "..." loses its
// quotes too when only that makes the text fit. When even that is not
// enough, the text before the reason keeps as much of its start as fits
// (a quoted part whole or not at all), then "...", then ": " and the
// reason; a reason too wide for that is returned alone, to be shown from
// its start. A text without quoted parts, or without a reason after them,
// is cut at the line's edge. The result is visible text (see
// screen/literal.h).
std::string fit_keeping_reason(const std::string &text, int width);

// Columns a text on the status line can take.
int status_width();

// A printf-style text composed without a length limit.
std::string compose(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string vcompose(const char *format, va_list ap);

#endif
