// The information pane: the details of the entry under the report's cursor.
#include "options/info_pane.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "screen/literal.h"
#include "screen/windows.h"

namespace {

bool standing = false;

std::string permission_string(uint32_t mode)
{
    static const char letters[] = "rwxrwxrwx";
    std::string s(9, '-');
    for (int i = 0; i < 9; ++i)
        if (mode & (0400u >> i))
            s[i] = letters[i];
    return s;
}

// Size, modification time (local time), permissions and owner of one item.
std::string details_text(const item_status &st)
{
    char date[64];
    time_t t = static_cast<time_t>(st.mtime);
    const struct tm *tm = localtime(&t);
    if (tm)
        snprintf(date, sizeof date, "%04ld.%02d.%02d %02d.%02d", static_cast<long>(tm->tm_year) + 1900,
                 tm->tm_mon + 1, tm->tm_mday, tm->tm_hour, tm->tm_min);
    else
        snprintf(date, sizeof date, "????.??.?? ??.??");
    char text[160];
    snprintf(text, sizeof text, "%10" PRId64 "  %s  %s %4d %4d", st.size, date,
             permission_string(st.mode).c_str(), static_cast<int32_t>(st.uid),
             static_cast<int32_t>(st.gid));
    return text;
}

}  // namespace

void draw_info_pane(const list_entry &e)
{
    WINDOW *w = scr.options_win;
    int limit = inner_limit(w);
    erase_boxed(w);
    draw_text(w, 0, 2, " Information ", limit);
    // A path too long for its line keeps its last component in view.
    draw_text(w, 1, 2, shortened_path(e.name.str(), limit - 2), limit);
    draw_text(w, 2, 2, diff_names[e.diff_code], limit);
    draw_text(w, 3, 2, "Src: " + details_text(e.src_stat), limit);
    bool in_dst = e.diff_code >= DIFF_OLDER_IN_DST && e.diff_code <= DIFF_LARGER_IN_DST;
    draw_text(w, 4, 2, "Dst: " + (in_dst ? details_text(e.dst_stat) : std::string()), limit);
    refresh_pane(w);
    standing = true;
}

bool info_pane_standing()
{
    return standing;
}

void info_pane_covered()
{
    standing = false;
}
