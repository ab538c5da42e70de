#include "screen/literal.h"

#include <cwchar>
#include <cwctype>

namespace {

const char HEX[] = "0123456789abcdef";

void append_hex_byte(std::string &out, unsigned char c)
{
    out += "\\x";
    out += HEX[c >> 4];
    out += HEX[c & 15];
}

// Walks `text` one character at a time in the locale's encoding and hands
// each piece to `put` as (bytes, length, columns). Control characters come
// out in caret notation (^J, ^[, ^?), bytes that do not form a character of
// the locale and characters that cannot be printed as \xNN per byte. What
// reaches `put` is therefore always printable.
template <class Put>
void walk_visible(const std::string &text, Put put)
{
    std::mbstate_t state{};
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) {
            char caret[2] = {'^', static_cast<char>(c ^ 0x40)};
            put(caret, 2, 2);
            ++i;
            continue;
        }
        if (c < 0x7f) {
            put(&text[i], 1, 1);
            ++i;
            continue;
        }
        wchar_t wc;
        size_t len = std::mbrtowc(&wc, &text[i], n - i, &state);
        int width = -1;
        if (len != static_cast<size_t>(-1) && len != static_cast<size_t>(-2) && len != 0) {
            if (std::iswprint(static_cast<wint_t>(wc)))
                width = wcwidth(wc);
        } else {
            state = std::mbstate_t{};
            len = 1;
        }
        if (width >= 0) {
            put(&text[i], len, width);
        } else {
            for (size_t k = 0; k < len; ++k) {
                std::string esc;
                append_hex_byte(esc, static_cast<unsigned char>(text[i + k]));
                put(esc.data(), esc.size(), 4);
            }
        }
        i += len;
    }
}

}  // namespace

std::string visible_text(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    walk_visible(text, [&](const char *s, size_t len, int) { out.append(s, len); });
    return out;
}

int text_width(const std::string &text)
{
    int width = 0;
    walk_visible(text, [&](const char *, size_t, int w) { width += w; });
    return width;
}

std::string visible_prefix(const std::string &text, int width, int *columns)
{
    std::string out;
    int col = 0;
    bool full = false;
    walk_visible(text, [&](const char *s, size_t len, int w) {
        if (full)
            return;
        if (col + w > width) {
            full = true;
            return;
        }
        out.append(s, len);
        col += w;
    });
    if (columns)
        *columns = col;
    return out;
}

int draw_text(WINDOW *win, int y, int x, const std::string &text, int limit)
{
    int columns = 0;
    std::string out = visible_prefix(text, limit - x, &columns);
    if (!out.empty())
        mvwaddnstr(win, y, x, out.c_str(), static_cast<int>(out.size()));
    else
        wmove(win, y, x);
    return x + columns;
}
