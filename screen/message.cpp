// The title and status lines: texts shown there, questions and notices, texts fitted to the line.
#include "screen/message.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "screen/keys.h"
#include "screen/literal.h"
#include "screen/size.h"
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

// What the two lines show, to be drawn again in a new layout; and, only
// while a notice that fits itself to the line waits, how to fit it anew.
std::string title_text, status_text;
fit_to_width status_fit;

// Replaces the whole line of `win` with the text, from column 1; the text
// is cut at the window's right edge.
void put_line(WINDOW *win, const std::string &text)
{
    if (win == scr.title_win)
        title_text = text;
    else if (win == scr.status_win)
        status_text = text;
    werase(win);
    draw_text(win, 0, 1, text, getmaxx(win));
    wrefresh(win);
}

}  // namespace

namespace {

// The quote pairs a program's message may put around a path.
struct quote_pair {
    const char *open;
    const char *close;
};
const quote_pair quote_pairs[] = {
    {"'", "'"},
    {"\xe2\x80\x98", "\xe2\x80\x99"},  // U+2018, U+2019
    {"\"", "\""},
    {"\xe2\x80\x9c", "\xe2\x80\x9d"},  // U+201C, U+201D
};

// A quoted part of a text: the bytes between its quotes, and the quotes'
// lengths.
struct quoted_part {
    size_t begin, end;
    size_t open_len, close_len;
};

std::vector<quoted_part> quoted_parts(const std::string &text)
{
    std::vector<quoted_part> parts;
    size_t i = 0;
    while (i < text.size()) {
        const quote_pair *q = nullptr;
        for (const quote_pair &p : quote_pairs)
            if (text.compare(i, strlen(p.open), p.open) == 0) {
                q = &p;
                break;
            }
        if (!q) {
            ++i;
            continue;
        }
        size_t from = i + strlen(q->open);
        size_t close = text.find(q->close, from);
        if (close == std::string::npos)
            break;
        parts.push_back({from, close, strlen(q->open), strlen(q->close)});
        i = close + strlen(q->close);
    }
    return parts;
}

}  // namespace

std::string fit_keeping_reason(const std::string &text, int width)
{
    std::string v = visible_text(text);
    int excess = text_width(v) - width;
    if (excess <= 0)
        return v;
    std::vector<quoted_part> parts = quoted_parts(v);
    std::vector<std::string> shown;
    std::vector<int> widths;
    for (const quoted_part &p : parts) {
        shown.push_back(v.substr(p.begin, p.end - p.begin));
        widths.push_back(text_width(shown.back()));
    }
    std::vector<size_t> longest_first(parts.size());
    for (size_t i = 0; i < parts.size(); ++i)
        longest_first[i] = i;
    std::stable_sort(longest_first.begin(), longest_first.end(),
                     [&](size_t a, size_t b) { return widths[a] > widths[b]; });
    const int dots = 3;
    for (size_t i : longest_first) {
        if (excess <= 0)
            break;
        int w = widths[i];
        if (w <= dots)
            continue;
        int keep = std::max(dots, w - excess) - dots;
        int head_cols = 0, tail_cols = 0;
        std::string head = visible_prefix(shown[i], keep / 2, &head_cols);
        std::string tail = visible_suffix(shown[i], keep - keep / 2, &tail_cols);
        shown[i] = head + "..." + tail;
        excess -= w - (head_cols + dots + tail_cols);
        widths[i] = head_cols + dots + tail_cols;
    }
    // Still too long ("Copy failed for 10 items: " on 80 columns): the
    // quotes around a part that is only "..." go too...
    // Only when that makes it fit: otherwise the quotes at least say where a
    // path was, and the rest of the message gives way below.
    std::vector<bool> unquoted(parts.size(), false);
    int bare = 0;
    for (const std::string &p : shown)
        if (p == "...")
            ++bare;
    if (excess > 0 && excess <= 2 * bare) {
        for (size_t i : longest_first) {
            if (excess <= 0)
                break;
            if (shown[i] == "...") {
                unquoted[i] = true;
                excess -= 2;
            }
        }
    }
    // Each part's bytes in `out`, its quotes included.
    struct span {
        size_t begin, end;
    };
    std::vector<span> spans;
    std::string out;
    size_t at = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        const size_t open = parts[i].begin - parts[i].open_len;
        size_t from = unquoted[i] ? open : parts[i].begin;
        out.append(v, at, from - at);
        const size_t span_begin = out.size() - (from - open);
        out += shown[i];
        at = unquoted[i] ? parts[i].end + parts[i].close_len : parts[i].end;
        spans.push_back({span_begin, out.size() + (parts[i].end + parts[i].close_len - at)});
    }
    out.append(v, at, std::string::npos);
    if (excess <= 0 || parts.empty())
        return out;

    // The paths are as short as they get and the fixed words still fill the
    // line. The reason is what follows the last ": " after every path; the
    // text before it gives way at its end, so that the line shows as much
    // of its start as fits, "...", and the reason whole. Without a reason
    // after the paths the line is cut at its edge.
    const size_t after_parts = parts.back().end + parts.back().close_len;
    const size_t sep = v.rfind(": ");
    if (sep == std::string::npos || sep < after_parts)
        return out;
    // Everything after the last part is the same in `out` as in `v`.
    const size_t tail_len = v.size() - sep;
    const std::string tail = out.substr(out.size() - tail_len);
    const int room = width - text_width(tail) - dots;
    if (room < 0)
        return v.substr(sep + 2);  // the reason alone, from its start
    std::string head = visible_prefix(out.substr(0, out.size() - tail_len), room);
    // A path is shown whole or not at all: a cut inside one (its quotes
    // included) moves to before it.
    for (const span &s : spans)
        if (s.begin < head.size() && head.size() < s.end) {
            head.resize(s.begin);
            break;
        }
    return head + "..." + tail;
}

int status_width()
{
    return getmaxx(scr.status_win) - 1;
}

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
    return wait_for_key(scr.status_win, read_whole_key);
}

void redraw_message_lines(const std::string &title, const std::string &status)
{
    put_line(scr.title_win, title);
    // A notice that fits itself is fitted to the new width; the panes'
    // drawing in between may have put a prompt there.
    put_line(scr.status_win, status_fit ? status_fit(status_width()) : status);
}

const std::string &title_shown()
{
    return title_text;
}

const std::string &status_shown()
{
    return status_text;
}

int status_notice(const std::string &text)
{
    put_line(scr.status_win, text);
    return wait_for_key(scr.status_win, read_whole_key);
}

int status_notice(const fit_to_width &fit)
{
    put_line(scr.status_win, fit(status_width()));
    // Only while this notice waits: `fit` may hold the caller's locals.
    struct fitting {
        explicit fitting(const fit_to_width &f) { status_fit = f; }
        ~fitting() { status_fit = nullptr; }
        fitting(const fitting &) = delete;
        fitting &operator=(const fitting &) = delete;
    } held(fit);
    return wait_for_key(scr.status_win, read_whole_key);
}
