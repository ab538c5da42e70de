#include <cstdarg>
#include <cstdio>

#include "shell/shell.h"

namespace {

// Composes a printf-style text without a length limit.
std::string compose(const char *format, va_list ap)
{
    va_list copy;
    va_copy(copy, ap);
    int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0)
        return std::string();
    std::string text(static_cast<size_t>(n) + 1, '\0');
    vsnprintf(&text[0], text.size(), format, ap);
    text.resize(static_cast<size_t>(n));
    return text;
}

// Replaces the whole line of `win` with the text, from column 1; the text
// is cut at the window's right edge.
void put_line(WINDOW *win, const std::string &text)
{
    wclear(win);
    draw_text(win, 0, 1, text, getmaxx(win));
    wrefresh(win);
}

}  // namespace

void show_title(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::string text = compose(format, ap);
    va_end(ap);
    put_line(app.title_win, text);
}

void show_status(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::string text = compose(format, ap);
    va_end(ap);
    put_line(app.status_win, text);
}

bool ask_status(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::string text = compose(format, ap);
    va_end(ap);
    put_line(app.status_win, text);
    // Keypad translation is off on the status line: the answer is the first
    // byte the terminal sends, an Escape for a function key.
    int key = wgetch(app.status_win);
    enter_mode(app.mode);
    return key == 'y' || key == 'Y';
}
