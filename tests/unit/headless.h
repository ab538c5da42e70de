// A curses screen that writes to /dev/null, with the program's windows and
// options form, so that code which draws or fills fields can run without a
// terminal; keys can be fed to it through a file. Its cell reader gives back
// what curses last sent to the terminal (curscr): the text of a row as a
// terminal would show it and the attributes of each cell.
#ifndef BRINDEL_TESTS_HEADLESS_H
#define BRINDEL_TESTS_HEADLESS_H

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "options/form.h"
#include "screen/keys.h"
#include "screen/windows.h"

struct headless_screen {
    FILE *out = nullptr;
    FILE *in = nullptr;
    SCREEN *screen = nullptr;

    // Keys come from `input` when given (the screen takes it over), else
    // there are none. The screen is `lines` x 80.
    explicit headless_screen(FILE *input = nullptr, int lines = 24)
    {
        out = fopen("/dev/null", "w");
        in = input ? input : fopen("/dev/null", "r");
        screen = newterm("xterm-256color", out, in);
        keys_read_from(in);
        resize_term(lines, 80);
        create_windows();
        create_options_form();
    }

    ~headless_screen()
    {
        free_options_form();
        delete_windows();
        endwin();
        delscreen(screen);
        keys_read_from(nullptr);
        fclose(out);
        fclose(in);
    }

    // The text of screen row y as the terminal shows it, full width: UTF-8,
    // a wide character once, combining characters after their base, the
    // line-drawing characters of the borders as the Unicode box characters.
    std::string row(int y) const
    {
        std::string text;
        for (int x = 0; x < COLS; ++x) {
            std::wstring chars;
            attr_t attrs = cell(y, x, chars);
            if (!chars.empty() && wcwidth(chars[0]) == 2)
                ++x;  // its second column holds it again
            if ((attrs & A_ALTCHARSET) && chars.size() == 1)
                chars = line_drawing(chars[0]);
            for (wchar_t c : chars) {
                char bytes[MB_LEN_MAX];
                int n = wctomb(bytes, c);
                text.append(bytes, n > 0 ? static_cast<size_t>(n) : 0);
            }
        }
        return text;
    }

    // The attributes of the cell at row y, column x (A_BOLD, ...), without
    // the colour pair.
    attr_t attrs(int y, int x) const
    {
        std::wstring chars;
        return cell(y, x, chars) & ~A_COLOR;
    }

    // Row and column of the terminal's cursor.
    int cursor_row() const { return getcury(curscr); }
    int cursor_col() const { return getcurx(curscr); }

    headless_screen(const headless_screen &) = delete;
    headless_screen &operator=(const headless_screen &) = delete;

private:
    // The characters and attributes of one cell.
    static attr_t cell(int y, int x, std::wstring &chars)
    {
        cchar_t cc;
        wchar_t wch[CCHARW_MAX + 1] = {};
        attr_t attrs = 0;
        short pair = 0;
        chars.clear();
        // Reading moves curscr's cursor, which stands for the terminal's:
        // put it back.
        int cy, cx;
        getyx(curscr, cy, cx);
        bool read = mvwin_wch(curscr, y, x, &cc) != ERR &&
                    getcchar(&cc, wch, &attrs, &pair, nullptr) != ERR;
        wmove(curscr, cy, cx);
        if (!read)
            return 0;
        chars = wch;
        return attrs;
    }

    static std::wstring line_drawing(wchar_t c)
    {
        switch (c) {
        case 'x': return L"\u2502";
        case 'q': return L"\u2500";
        case 'l': return L"\u250c";
        case 'k': return L"\u2510";
        case 'm': return L"\u2514";
        case 'j': return L"\u2518";
        default: return std::wstring(1, c);
        }
    }
};

#endif
