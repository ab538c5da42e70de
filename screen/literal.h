// Outside text (file names, paths, field contents) drawn as literal text.
#ifndef BRINDEL_SCREEN_LITERAL_H
#define BRINDEL_SCREEN_LITERAL_H

#include <curses.h>

#include <string>

// The text made safe to draw: every control character, every byte that is
// not valid in the locale, every character that cannot be printed and every
// invisible format character (bidirectional controls, zero-width spaces and
// joiners, ...) is replaced by a visible escape, so that the result only
// ever holds printable characters and shows every character it stands for.
std::string visible_text(const std::string &text);

// Columns that visible_text(text) takes on the screen.
int text_width(const std::string &text);

// The longest start of visible_text(text) that fits in `width` columns (a
// wide character that would cross the edge is left out); `columns`, when
// given, receives the columns it takes.
std::string visible_prefix(const std::string &text, int width, int *columns = nullptr);

// The longest end of visible_text(text) that fits in `width` columns;
// `columns`, when given, receives the columns it takes.
std::string visible_suffix(const std::string &text, int width, int *columns = nullptr);

// A path as it can be shown in `width` columns, as visible text: whole when
// it fits; otherwise shortened in the middle with "...", so that its last
// component (with the "/" before it) stays whole after as much of the path's
// start as fits. A last component that leaves no room for that is shortened
// with the rest: the path's start, "..." and its end, in about equal parts.
// Cut between whole characters and whole escapes only; `columns`, when
// given, receives the columns the result takes.
std::string shortened_path(const std::string &path, int width, int *columns = nullptr);

// Draws outside text at row y, column x of win, as literal text, never
// past column `limit` - 1. Returns the column after the last one drawn.
int draw_text(WINDOW *win, int y, int x, const std::string &text, int limit);

#endif
