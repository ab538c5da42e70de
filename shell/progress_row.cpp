// Drawing the progress row, and sizes and durations in readable units.
#include "shell/progress_row.h"

#include "screen/literal.h"
#include "screen/message.h"
#include "screen/windows.h"

namespace {

std::string standing_row;
// Decides alone whether the row stands; the text is kept after it goes false, and an empty line
// can stand too.
bool row_stands = false;

}  // namespace

void show_progress_row(const std::string &line)
{
    erase_boxed(scr.main_win);
    draw_text(scr.main_win, 1, 1, line, inner_limit(scr.main_win));
    refresh_pane(scr.main_win);
    standing_row = line;
    row_stands = true;
}

// The pointer leads to the stored text itself, so the next show_progress_row changes what it
// points to.
const std::string *standing_progress_row()
{
    return row_stands ? &standing_row : nullptr;
}

void progress_row_covered()
{
    row_stands = false;
}

std::string readable_size(int64_t bytes)
{
    if (bytes < 1000)
        return compose("%lld B", static_cast<long long>(bytes));
    static const char *const units[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes) / 1000;
    size_t u = 0;
    while (value >= 999.95 && u + 1 < sizeof units / sizeof units[0]) {
        value /= 1000;
        ++u;
    }
    // Each bound is where rounding would add a digit: 9994 bytes give "9.99 kB", while 9996 give
    // "10.0 kB" instead of "10.00 kB".
    return compose(value < 9.995 ? "%.2f %s" : value < 99.95 ? "%.1f %s" : "%.0f %s", value, units[u]);
}

std::string readable_time(double seconds)
{
    if (seconds < 0)
        seconds = 0;
    if (seconds < 9.95)
        return compose("%.1f s", seconds);
    // Rounded before the format is chosen, so that 59.6 seconds become 60 and show as "1:00", not
    // "60 s".
    long long whole = static_cast<long long>(seconds + 0.5);
    if (whole < 60)
        return compose("%lld s", whole);
    if (whole < 3600)
        return compose("%lld:%02lld", whole / 60, whole % 60);
    return compose("%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
}
