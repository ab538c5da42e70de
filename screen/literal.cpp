#include "screen/literal.h"

#include <cwchar>
#include <cwctype>
#include <utility>
#include <vector>

namespace {

const char HEX[] = "0123456789abcdef";

// Format characters (Unicode general category Cf): invisible, and some
// change how the text around them is shown (U+202E turns the rest of a
// name around, U+200B hides a difference between two names). They are
// shown as escapes, like the characters that cannot be printed.
struct code_range {
    wchar_t first, last;
};
const code_range format_chars[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

bool is_format_char(wchar_t wc)
{
    for (const code_range &r : format_chars)
        if (wc >= r.first && wc <= r.last)
            return true;
    return false;
}

void append_hex_byte(std::string &out, unsigned char c)
{
    out += "\\x";
    out += HEX[c >> 4];
    out += HEX[c & 15];
}

// Walks `text` one character at a time in the locale's encoding and hands
// each piece to `put` as (bytes, length, columns). Control characters come
// out in caret notation (^J, ^[, ^?), bytes that do not form a character of
// the locale, characters that cannot be printed and format characters as
// \xNN per byte. What reaches `put` is therefore always printable.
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
            if (std::iswprint(static_cast<wint_t>(wc)) && !is_format_char(wc))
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

std::string visible_suffix(const std::string &text, int width, int *columns)
{
    std::vector<std::pair<std::string, int>> pieces;
    walk_visible(text, [&](const char *s, size_t len, int w) { pieces.emplace_back(std::string(s, len), w); });
    size_t from = pieces.size();
    int col = 0;
    while (from > 0 && col + pieces[from - 1].second <= width)
        col += pieces[--from].second;
    std::string out;
    for (size_t i = from; i < pieces.size(); ++i)
        out += pieces[i].first;
    if (columns)
        *columns = col;
    return out;
}

std::string shortened_path(const std::string &path, int width, int *columns)
{
    int whole = text_width(path);
    if (whole <= width) {
        if (columns)
            *columns = whole;
        return visible_text(path);
    }
    const int dots = 3;
    if (width < dots)
        return visible_prefix(path, width, columns);
    // The last component from its "/" on: '/' is a whole character in every
    // encoding the program runs in, so the two parts walk as the whole does.
    // Slashes at the end belong to the last component.
    size_t end = path.find_last_not_of('/');
    size_t slash = end == std::string::npos ? end : path.rfind('/', end);
    std::string last = slash == std::string::npos ? path : path.substr(slash);
    int last_cols = text_width(last);
    int head_cols = 0, tail_cols = 0;
    std::string head, tail;
    if (slash != std::string::npos && slash > 0 && last_cols + dots <= width) {
        head = visible_prefix(path.substr(0, slash), width - dots - last_cols, &head_cols);
        tail = visible_text(last);
        tail_cols = last_cols;
    } else {
        head = visible_prefix(path, (width - dots) / 2, &head_cols);
        // A wide character left out of the start gives its column to the end.
        tail = visible_suffix(path, width - dots - head_cols, &tail_cols);
    }
    if (columns)
        *columns = head_cols + dots + tail_cols;
    return head + "..." + tail;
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
