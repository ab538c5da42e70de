#include "screen/message.h"

#include <cstdarg>
#include <cstdio>

#include "screen/keys.h"
#include "screen/literal.h"
#include "screen/windows.h"

std::string vcompose(const char *format, va_list ap)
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

namespace {

// Replaces the whole line of `win` with the text, from column 1; the text
// is cut at the window's right edge.
void put_line(WINDOW *win, const std::string &text)
{
    werase(win);
    draw_text(win, 0, 1, text, getmaxx(win));
    wrefresh(win);
}

}  // namespace

std::string compose(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::string text = vcompose(format, ap);
    va_end(ap);
    return text;
}

void show_title(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::string text = vcompose(format, ap);
    va_end(ap);
    put_line(scr.title_win, text);
}

void show_status(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::string text = vcompose(format, ap);
    va_end(ap);
    put_line(scr.status_win, text);
}

int status_question(const std::string &text)
{
    put_line(scr.status_win, text);
    return read_input(scr.status_win);
}
